// Reading the server's settings through the configuration objects, against
// the simulated server on its own loopback address, and what IDispatch adds
// to a member call.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/catalogue_rows.h"
#include "emulator/emulator.h"
#include "every_read.h"
#include "loopback.h"

namespace {

using namespace config_test;

emulator::Options device_options() {
  emulator::Options options;
  options.bind = kit::test::unique_loopback_address();
  return options;
}

// Every readable property of every object once, one exchange each.
void BM_ReadEveryProperty(benchmark::State& state) {
  emulator::Server server(device_options());
  server.Start();
  ConfiguredControl control(server.options().bind);
  control.control.timeout_ms = 2000;
  vistrel::ExchangeTimings timings;
  timings.pause_after_line_ms = static_cast<int>(state.range(0));
  control.client.SetTimingsForTesting(timings);
  const std::vector<Read> reads = every_read();
  for (auto _ : state) {
    for (const Read& read : reads)
      if (read.call(control.objects) != S_OK) state.SkipWithError(read.name.c_str());
  }
  state.counters["reads_per_pass"] = static_cast<double>(reads.size());
  state.counters["exchanges_per_s"] = benchmark::Counter(
      static_cast<double>(reads.size()), benchmark::Counter::kIsIterationInvariantRate);
}
// 10 ms is the receive thread's pause after each line; 0 shows the rest.
BENCHMARK(BM_ReadEveryProperty)->Arg(10)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A member that runs no exchange, called directly and through Invoke by
// dispid, to show the cost of the dispatch layer itself.
void BM_DirectCall(benchmark::State& state) {
  auto* smtp = new vistrel::config::ZelVSSMTPConfig;
  ZelVSSMTPAuthenticationEnable value{};
  for (auto _ : state) benchmark::DoNotOptimize(smtp->get_Authentication(zelMailServer1, &value));
  smtp->Release();
}
BENCHMARK(BM_DirectCall);

void BM_InvokeByDispid(benchmark::State& state) {
  auto* smtp = new vistrel::config::ZelVSSMTPConfig;
  VARIANT server;
  server.vt = VT_I4;
  server.lVal = 1;
  DISPPARAMS params{&server, nullptr, 1, 0};
  VARIANT result;
  for (auto _ : state) {
    VariantInit(&result);
    benchmark::DoNotOptimize(
        smtp->Invoke(7, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr));
  }
  smtp->Release();
}
BENCHMARK(BM_InvokeByDispid);

void BM_GetIDsOfNames(benchmark::State& state) {
  auto* smtp = new vistrel::config::ZelVSSMTPConfig;
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"authentication")};
  DISPID id;
  for (auto _ : state) benchmark::DoNotOptimize(smtp->GetIDsOfNames(IID_NULL, names, 1, 0, &id));
  smtp->Release();
}
BENCHMARK(BM_GetIDsOfNames);

void BM_ComposeCommand(benchmark::State& state) {
  using vistrel::config::CommandArg;
  char text[vistrel::config::kMaxCommandText + 1];
  const CommandArg args[] = {CommandArg::of(1), CommandArg::of(0), CommandArg::of("door opened"),
                             CommandArg::of("motion in region 3")};
  for (auto _ : state)
    benchmark::DoNotOptimize(vistrel::config::compose_command(
        vistrel::config::cmd::net_set_smtp_sendmail, -1, args, text, sizeof text));
}
BENCHMARK(BM_ComposeCommand);

}  // namespace

BENCHMARK_MAIN();
