#pragma once
// What an event-channel line says: its kind (the first word, lower case:
// "motion", "gpio", ...) and the number that follows, if any ("MOTION 3":
// region 3). The recordings' index and the console show events this way.
#include <string>

namespace kit::gateway::recording {

struct EventLine {
  std::string kind;
  int number = -1;   // -1: none
  std::string text;  // the line without its CR LF
};

EventLine ClassifyEventLine(const std::string& line);

}  // namespace kit::gateway::recording
