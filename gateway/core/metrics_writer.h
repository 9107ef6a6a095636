#pragma once
// Prometheus' text format, written by any part of vsgate: each part adds its
// samples, and the writer keeps every family together with one HELP and one
// TYPE line, as the format requires.
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kit::gateway {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class MetricsWriter {
 public:
  // `name` follows Prometheus' rules ([a-zA-Z_:][a-zA-Z0-9_:]*, counters end
  // in _total); the first help text of a family is the one shown.
  void Counter(const std::string& name, const std::string& help, double value,
               const MetricLabels& labels = {});
  void Gauge(const std::string& name, const std::string& help, double value,
             const MetricLabels& labels = {});

  std::string Render() const;

 private:
  struct Family {
    std::string type;
    std::string help;
    std::vector<std::string> samples;
  };
  void Add(const std::string& type, const std::string& name, const std::string& help, double value,
           const MetricLabels& labels);

  std::vector<std::string> order_;
  std::map<std::string, Family> families_;
};

}  // namespace kit::gateway
