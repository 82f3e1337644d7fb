// Requests to the CD-ROM driver extension and the disc's track table.
#pragma once

#include <cstdint>

namespace cdaudio {

#pragma pack(push, 1)
struct T_TRACK {
    uint8_t datentype;  // 1 audio, 0 data
    uint8_t trackno;
    uint32_t pl_HSG;
    uint32_t a_HSG;  // start as a frame count
    uint32_t e_HSG;  // play length in frames
    uint32_t pl_RED;
    uint32_t a_RED;  // start as minute, second, frame
    uint32_t e_RED;  // play length as minute, second, frame
    uint32_t anz_byte;
};
#pragma pack(pop)
static_assert(sizeof(T_TRACK) == 30);

constexpr int kTracks = 99;

extern int16_t lwanz;
extern uint8_t lwno[27];
extern uint8_t lwch[27];
extern uint8_t low_track;
extern uint8_t high_track;
extern T_TRACK cd_t[kTracks];
extern uint8_t is_red;
extern uint32_t rqstatus;
extern uint16_t cd_stat;

int16_t cd_init();
void open_drv(int16_t index);
void flush_in(int16_t index);
void close_drv(int16_t index);
void disk_info(int16_t index);
int16_t cd_change(int16_t index);
uint32_t cd_info(int16_t index);
void cd_err(uint16_t status);
uint32_t red2hsg(uint32_t red);
uint32_t hsg2red(uint32_t hsg);

// Clears the module state for a new run.
void reset_state();

}  // namespace cdaudio
