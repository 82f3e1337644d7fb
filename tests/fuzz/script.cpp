// Input scripts of the headless front end, and the steps they deliver.
#include <string_view>

#include "fuzz_support.h"
#include "host/base/error.h"
#include "host/input/script.h"

namespace {

struct NullSink : host::InputSink {
    void key(host::BiosKey) override {}
    void mouse(int, int, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::Script script;
    try {
        script = host::parse_script(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    } catch (const host::Error&) {
        return 0;
    }
    // Steps come in time order.
    for (size_t i = 1; i < script.steps.size(); ++i)
        if (script.steps[i].at_ns < script.steps[i - 1].at_ns) __builtin_trap();
    host::ScriptPlayer player(std::move(script));
    NullSink sink;
    while (!player.done()) player.deliver(player.next_ns(), sink);
    return 0;
}
