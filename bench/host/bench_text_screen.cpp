// The text screen as the window and the capture draw it at every retrace
// (70 a second): the 80 x 25 page to a 720 x 400 picture, and the change
// test that decides whether it goes to the window at all.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/screen/picture.h"
#include "host/screen/text_screen.h"

namespace {

std::vector<uint8_t> full_page() {
    std::vector<uint8_t> page(80 * 25 * 2);
    for (size_t i = 0; i < page.size(); i += 2) {
        page[i] = uint8_t(32 + (i / 2) % 200);
        page[i + 1] = uint8_t(0x07 + (i / 160) % 0x70);
    }
    return page;
}

void BM_RenderTextPage(benchmark::State& state) {
    std::vector<uint8_t> page = full_page();
    std::vector<uint8_t> dac(768, 21);
    host::TextCursor cursor;
    host::TextPicture picture;
    bool blink = false;
    for (auto _ : state) {
        host::render_text(page.data(), cursor, dac.data(), blink, picture);
        blink = !blink;
        benchmark::DoNotOptimize(picture.pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderTextPage);

// A retrace with nothing new on the page: drawn, compared, not uploaded.
void BM_UnchangedTextRetrace(benchmark::State& state) {
    std::vector<uint8_t> page = full_page();
    std::vector<uint8_t> dac(768, 21);
    pc::Screen text;
    text.mode = 3;
    text.text = page.data();
    text.dac = dac.data();
    host::TextPicture storage;
    host::PictureTracker shown;
    shown.remember(host::picture_of(text, storage));
    for (auto _ : state) {
        pc::Screen s = host::picture_of(text, storage);
        benchmark::DoNotOptimize(shown.changed(s));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnchangedTextRetrace);

}  // namespace

BENCHMARK_MAIN();
