/*
 * Runs the commands typed on standard input against the live server. RunConsoleLine splits a line
 * into words, finds the first word in kCommands and calls that entry's handler with both the words
 * and the unsplit remainder. Handlers change or read the server through its own methods and answer
 * with a ConsoleReply, which the caller prints. The same table feeds the help text and the list
 * shown for an unknown command.
 */
#include "emulator/vsemu_console.h"

#include <sstream>
#include <vector>

#include "emulator/vsemu_options.h"

namespace emulator {
namespace {

using Words = std::vector<std::string>;

ConsoleReply Output(std::string text) { return {std::move(text), "", false}; }
ConsoleReply Error(std::string text) { return {"", std::move(text), false}; }

ConsoleReply Quit(Server&, const Words&, const std::string&) { return {"", "", true}; }

// Uses the remainder rather than the words, so runs of blanks inside the text reach the clients
// unchanged.
ConsoleReply Event(Server& server, const Words&, const std::string& rest) {
  return Output("event sent to " + std::to_string(server.SendEvent(rest + "\r\n")) +
                " channel(s)\n");
}

ConsoleReply Fault(Server& server, const Words& words, const std::string&) {
  if (words.size() != 3 || (words[2] != "on" && words[2] != "off"))
    return Error("usage: fault NAME on|off");
  // Set inside the callback and read after it, which relies on UpdateFaults running the callback
  // before it returns.
  bool known = true;
  server.UpdateFaults([&](Faults& f) { known = SetFaultByName(f, words[1], words[2] == "on"); });
  if (!known) return Error("unknown fault " + words[1] + "; one of: " + FaultNames());
  return Output("ok\n");
}

ConsoleReply Delay(Server& server, const Words& words, const std::string&) {
  int ms = 0;
  if (words.size() != 2 || !ParseNumber(words[1], 0, kMaxReplyDelayMs, ms)) {
    return Error("usage: delay MS, with MS from 0 to " + std::to_string(kMaxReplyDelayMs));
  }
  server.UpdateFaults([&](Faults& f) { f.reply_delay_ms = ms; });
  return Output("ok\n");
}

ConsoleReply Set(Server& server, const Words& words, const std::string& rest) {
  if (words.size() < 2) return Error("usage: set KEY VALUE");
  const std::string& key = words[1];
  // The remainder starts with the key, so cutting its length leaves the value: "name  two words"
  // gives "two words". With no value, the erase below gets npos and leaves an empty string for
  // SettingRefusal to judge.
  std::string value = rest.substr(key.size());
  value.erase(0, value.find_first_not_of(" \t"));
  if (const std::string refused = server.SettingRefusal(key, value); !refused.empty())
    return Error(refused);
  server.set_setting(key, value);
  return Output("ok\n");
}

ConsoleReply Show(Server& server, const Words&, const std::string&) {
  std::string out;
  for (const auto& [key, value] : server.settings()) {
    // An empty password is shown as empty, so one can tell unset from set.
    out += key + " = " +
           (key.find("password") != std::string::npos && !value.empty() ? "****" : value) + "\n";
  }
  return Output(out);
}

struct Command {
  const char* name;
  const char* usage;
  const char* help;
  ConsoleReply (*run)(Server&, const Words&, const std::string& rest);
};

// A new command needs just a handler above and a row here; the rows' order is the order in the
// help.
const Command kCommands[] = {
    {"event", "event TEXT", "send TEXT and CR LF on every event channel", Event},
    {"fault", "fault NAME on|off", "switch a fault", Fault},
    {"delay", "delay MS", "command-line reply delay", Delay},
    {"set", "set KEY VALUE", "change a setting (keys as \"show\" lists them)", Set},
    {"show", "show", "print every setting", Show},
    {"quit", "quit", "stop (as do SIGINT and SIGTERM)", Quit},
};

}  // namespace

ConsoleReply RunConsoleLine(Server& server, const std::string& line) {
  std::istringstream in(line);
  Words words;
  for (std::string word; in >> word;) words.push_back(word);
  // A blank line is no error, and from here on handlers can count on words[0].
  if (words.empty()) return {};
  for (const Command& c : kCommands) {
    if (words[0] != c.name) continue;
    // What follows the command word, blanks inside kept (the event's text).
    std::string rest = line.substr(line.find(words[0]) + words[0].size());
    rest.erase(0, rest.find_first_not_of(" \t"));
    return c.run(server, words, rest);
  }
  std::string usages;
  for (const Command& c : kCommands) usages += std::string(usages.empty() ? "" : " | ") + c.usage;
  return Error("unknown command " + words[0] + "; commands: " + usages);
}

std::string ConsoleHelp() {
  std::string out;
  for (const Command& c : kCommands) {
    std::string left = std::string("  ") + c.usage;
    // Pads to the help column; a usage of 24 characters or more would run into its help text.
    if (left.size() < 26) left.resize(26, ' ');
    out += left + c.help + "\n";
  }
  return out;
}

}  // namespace emulator
