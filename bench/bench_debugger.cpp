// Script run time with the remote debugger attached (connected, no breakpoint) against
// the same script with no debugger, in one run. The debugger is a loopback socket that
// this program accepts itself and never writes to.

#include "base/script/DebuggerManager.h"
#include "base/script/LuaScriptSystem.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr const char* Workload = R"(
local function add(a, b) return a + b end
function work(n)
  local total, t = 0, {}
  for i = 1, n do
    total = add(total, i % 7)
    t[i % 64] = total
  end
  return total
end)";

constexpr const char* Call = "work(10000)";

// Runs the workload; the debugger, when given, is connected for the whole benchmark.
void runWorkload(benchmark::State& state, bool attached) {
    LuaScriptSystem* host = nullptr;
    startScriptSystem(&host);
    host->runBuffer(Workload, std::strlen(Workload), "bench", nullptr);
    DebuggerManager manager;
    int server = -1;
    int accepted = -1;
    if (attached) {
        server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(server, 1);
        getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
        manager.setScriptHost(host);
        manager.connect(ntohs(address.sin_port));
        accepted = accept(server, nullptr, nullptr);
        if (!manager.isConnected()) state.SkipWithError("the debugger did not connect");
    }
    for (auto _ : state) {
        manager.update();
        host->runBuffer(Call, std::strlen(Call), "call", nullptr);
    }
    manager.shutdown();
    manager.setScriptHost(nullptr);
    if (accepted >= 0) close(accepted);
    if (server >= 0) close(server);
    delete host;
}

void BM_ScriptNoDebugger(benchmark::State& state) {
    runWorkload(state, false);
}

void BM_ScriptDebuggerAttached(benchmark::State& state) {
    runWorkload(state, true);
}

BENCHMARK(BM_ScriptNoDebugger)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScriptDebuggerAttached)->Unit(benchmark::kMicrosecond);

} // namespace
