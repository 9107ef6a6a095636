/*
 * Collects samples as finished text lines grouped by metric name, then joins them into one
 * Prometheus page. Counter and Gauge differ only in the type they hand to Add. Families are looked
 * up in a map, while a separate list of names keeps the order in which they first appeared, which
 * Render follows.
 */
#include "core/metrics_writer.h"

#include <cmath>
#include <cstdio>

namespace kit::gateway {
namespace {

// Quotes are escaped in label values, which stand between quotes, but not in help text.
std::string Escaped(const std::string& value, bool help) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && !help)
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[32];
  // Whole numbers keep all their digits: 1234567 prints as "1234567", where %.6g would give
  // "1.23457e+06". The bound also keeps the text well within buf.
  if (value == std::floor(value) && std::fabs(value) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", value);
  else
    std::snprintf(buf, sizeof buf, "%.6g", value);
  return buf;
}

}  // namespace

void MetricsWriter::Counter(const std::string& name, const std::string& help, double value,
                            const MetricLabels& labels) {
  Add("counter", name, help, value, labels);
}

void MetricsWriter::Gauge(const std::string& name, const std::string& help, double value,
                          const MetricLabels& labels) {
  Add("gauge", name, help, value, labels);
}

void MetricsWriter::Add(const std::string& type, const std::string& name, const std::string& help,
                        double value, const MetricLabels& labels) {
  // Type and help are taken only when the name is new; later calls just add samples.
  auto [it, inserted] = families_.try_emplace(name);
  if (inserted) {
    it->second.type = type;
    it->second.help = help;
    order_.push_back(name);
  }
  std::string sample = name;
  if (!labels.empty()) {
    sample += '{';
    for (size_t i = 0; i < labels.size(); ++i) {
      if (i > 0) sample += ',';
      sample += labels[i].first + "=\"" + Escaped(labels[i].second, false) + "\"";
    }
    sample += '}';
  }
  sample += ' ' + Number(value);
  it->second.samples.push_back(std::move(sample));
}

std::string MetricsWriter::Render() const {
  std::string out;
  for (const auto& name : order_) {
    const Family& family = families_.at(name);
    out += "# HELP " + name + " " + Escaped(family.help, true) + "\n";
    out += "# TYPE " + name + " " + family.type + "\n";
    for (const auto& sample : family.samples) out += sample + "\n";
  }
  return out;
}

}  // namespace kit::gateway
