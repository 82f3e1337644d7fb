// Open files: the C library's modes over a drive's files, text mode, the
// read-ahead and the gathered writes, devices, and a configured disk size.
#include <algorithm>
#include <cstring>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/vga.h"

namespace pc {

namespace {

constexpr size_t kMaxOpenFiles = 15;  // FILES=20 less the five standard handles
// The read-ahead starts at 64 KB and doubles with each refill of a file read
// front to back, up to 256 KB: the host's cost per call then counts for
// little, and the buffer still stays in the processor's cache.
constexpr size_t kReadAhead = 64 * 1024;
constexpr size_t kMaxReadAhead = 256 * 1024;
// Reads of this size or more may skip the read-ahead. Smaller ones cost more
// in host calls than the copy out of the read-ahead saves.
constexpr size_t kDirectRead = kReadAhead;
// The host copies into memory fast when the target stands as the file's bytes
// do within 64 bytes; else about three times slower than a copy of our own.
constexpr uintptr_t kCopyAlign = 64;
// Writes gather up to this much before they go to the host, which takes a
// large write in far less time than many small ones.
constexpr size_t kWriteBehind = 256 * 1024;
// Copies between a buffer and the program's memory run at full speed only
// when the two stand apart within their pages: a store to the one at a few
// bytes' distance from the next load of the other, in the page's terms,
// holds the load up. Buffers stand half a page away from the memory they
// serve.
constexpr uintptr_t kPage = 4096;
// One size of buffer serves both, with room to place it.
constexpr size_t kBufferBytes = std::max(kMaxReadAhead, kWriteBehind) + 2 * kPage;
constexpr size_t kSpareBuffers = 4;

bool is_open(const std::vector<DosFile*>& files, DosFile* f) {
    return f && std::find(files.begin(), files.end(), f) != files.end();
}

// Where in `buffer` to put bytes that go to or come from `partner`: half a
// page away from it in the page's terms, on a 64-byte boundary.
uint8_t* placed(uint8_t* buffer, const void* partner) {
    uintptr_t base = reinterpret_cast<uintptr_t>(buffer);
    uintptr_t want = (reinterpret_cast<uintptr_t>(partner) + kPage / 2) % kPage & ~(kCopyAlign - 1);
    return buffer + (want - base % kPage + kPage) % kPage;
}

}  // namespace

DosFile* Dos::open(const char* name, const char* mode) {
    last_error_ = DosError::None;
    if (!name || !mode) return nullptr;
    std::string m(mode);
    bool text = m.find('b') == std::string::npos;
    bool plus = m.find('+') != std::string::npos;
    char kind = m.empty() ? 'r' : m[0];
    if (kind != 'r' && kind != 'w' && kind != 'a') return nullptr;
    if (files_.size() >= kMaxOpenFiles) {
        last_error_ = DosError::TooManyOpenFiles;
        return nullptr;
    }
    bool writing = kind != 'r' || plus;
    DosError err;
    begin_call();
    auto place = locate(name, kind == 'r', &err);
    if (!place) {
        last_error_ = err;
        return nullptr;
    }
    auto f = std::make_unique<DosFile>();
    f->drive = place->letter;
    f->text = text;
    f->can_read = kind == 'r' || plus;
    f->can_write = writing;
    if (place->device != DosDevice::None) {
        f->device = place->device;
        files_.push_back(f.release());
        return files_.back();
    }
    if (place->dir) {
        last_error_ = DosError::AccessDenied;
        return nullptr;
    }
    FileSystem& system = *place->drive->fs;
    if (writing && system.read_only()) {
        last_error_ = DosError::WriteProtect;
        return nullptr;
    }
    FsOpenMode how;
    how.read = f->can_read;
    how.write = writing;
    how.append = kind == 'a';
    how.truncate = kind == 'w' && place->exists;
    how.create = !place->exists;
    f->file = system.open(*place->folder, place->name, how, &err);
    if (!f->file) {
        last_error_ = err == DosError::None ? DosError::AccessDenied : err;
        return nullptr;
    }
    if (how.create) added(*place->drive, *place->folder, place->name, FsKind::File);
    f->append = how.append;
    f->watched = !writing;
    files_.push_back(f.release());
    return files_.back();
}

std::optional<std::string> Dos::file_head(const std::string& dos_path, size_t n) {
    begin_call();
    auto place = locate(dos_path, true, nullptr);
    if (!place || place->device != DosDevice::None || place->dir) return std::nullopt;
    FsOpenMode how;
    how.read = true;
    auto file = place->drive->fs->open(*place->folder, place->name, how, nullptr);
    if (!file) return std::nullopt;
    std::string out(n, '\0');
    int64_t got = file->read(out.data(), n);
    if (got < 0) return std::nullopt;
    out.resize(size_t(got));
    return out;
}

// Up to `n` bytes of the file at its position, fewer at its end; -1 on an
// error. A file read that must stay as it was is read no further than its
// size at the open.
int64_t Dos::take(DosFile* f, uint8_t* to, size_t n) {
    if (f->at_end) return 0;
    if (f->watched && f->pos >= 0) {
        int64_t left = f->file->size_at_open - f->pos;
        if (left <= 0) {
            reached_end(f);
            return 0;
        }
        n = std::min(n, size_t(left));
    }
    int64_t got = f->file->read(to, n);
    if (got < 0) {
        f->error = true;
        last_error_ = DosError::ReadFault;
        return -1;
    }
    if (f->pos >= 0) f->pos += got;
    if (size_t(got) < n) reached_end(f);
    return got;
}

// The end of a file read: a file that must stay as it was fails the read
// when it ends before its size at the open, or changed since; else further
// reads there need no host call.
void Dos::reached_end(DosFile* f) {
    if (!f->watched) return;
    f->at_end = true;
    if (f->error) return;
    if ((f->pos >= 0 && f->pos < f->file->size_at_open) || f->file->changed()) {
        f->error = true;
        last_error_ = DosError::ReadFault;
    }
}

// Refills the empty read-ahead from the file for a read into `to`, its bytes
// placed as they stand within 64 bytes of the file. False at the end of the
// file or on an error.
bool Dos::fill(DosFile* f, const void* to) {
    if (f->device != DosDevice::None || !flush(f)) return false;
    if (!f->rbuf) {
        f->rbuf = take_buffer();
        f->ahead = kReadAhead;
    }
    f->rdata = placed(f->rbuf.get(), to);
    size_t skew = f->pos >= 0 ? size_t(f->pos) % kCopyAlign : 0;
    f->rpos = f->rlen = skew;
    int64_t n = take(f, f->rdata + skew, f->ahead - skew);
    f->ahead = std::min(f->ahead * 2, kMaxReadAhead);
    if (n <= 0) return false;
    f->rlen = skew + size_t(n);
    return true;
}

// The next byte of the file through the read-ahead; -1 at the end.
int Dos::next_byte(DosFile* f) {
    if (f->rpos == f->rlen && !fill(f, nullptr)) return -1;
    return f->rdata[f->rpos++];
}

// Bytes straight to the file; how many it took.
size_t Dos::write_out(DosFile* f, const uint8_t* p, size_t n) {
    int64_t put = f->file->write(p, n);
    if (put < int64_t(n)) f->error = true;
    size_t done = put > 0 ? size_t(put) : 0;
    if (f->append) f->pos = -1;  // the end, wherever that is now
    else if (f->pos >= 0) f->pos += int64_t(done);
    return done;
}

// Hands the gathered writes to the file; false when it did not take them all.
bool Dos::flush(DosFile* f) {
    if (f->wlen == 0) return true;
    bool all = write_out(f, f->wdata, f->wlen) == f->wlen;
    f->wlen = 0;
    return all;
}

// Takes bytes to write: gathered when small, else straight from the
// program's memory. How many were taken.
size_t Dos::put(DosFile* f, const uint8_t* p, size_t n) {
    if (f->wlen + n > kWriteBehind && !flush(f)) return 0;
    if (n >= kWriteBehind) return write_out(f, p, n);
    if (!f->wbuf) f->wbuf = take_buffer();
    if (f->wlen == 0) f->wdata = placed(f->wbuf.get(), p);
    std::memcpy(f->wdata + f->wlen, p, n);
    f->wlen += n;
    return n;
}

std::unique_ptr<uint8_t[]> Dos::take_buffer() {
    if (spare_buffers_.empty()) return std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
    std::unique_ptr<uint8_t[]> b = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
    return b;
}

// Frees a closed file, keeping its buffers for the next ones.
void Dos::release(DosFile* f) {
    for (auto* b : {&f->rbuf, &f->wbuf}) {
        if (*b && spare_buffers_.size() < kSpareBuffers) spare_buffers_.push_back(std::move(*b));
    }
    delete f;
}

// Puts the file's position back where the program stands, before a write or
// a seek, and forgets what was read ahead.
void Dos::sync_read_ahead(DosFile* f) {
    int64_t ahead = int64_t(f->rlen - f->rpos) + (f->pushback >= 0 ? 1 : 0);
    if (ahead > 0 && f->file) f->pos = f->file->seek(-ahead, 1);
    f->rpos = f->rlen = 0;
    f->pushback = -1;
    f->at_end = false;
}

int Dos::getc(DosFile* f) {
    if (!is_open(files_, f) || !f->can_read) return -1;
    m_.interrupt_point();
    if (f->device != DosDevice::None) {
        f->eof = true;
        return -1;
    }
    // A read that fails is an error, not the end of the file: the C
    // library's ferror tells it, feof stays clear.
    if (!f->text) {
        int c = next_byte(f);
        if (c < 0 && !f->error) f->eof = true;
        return c;
    }
    if (f->eof) return -1;
    int c = f->pushback >= 0 ? f->pushback : next_byte(f);
    f->pushback = -1;
    if (c < 0 || c == 0x1A) {
        if (c == 0x1A || !f->error) f->eof = true;
        return -1;
    }
    if (c == '\r') {
        int next = next_byte(f);
        if (next == '\n') return '\n';
        if (next >= 0) f->pushback = next;
    }
    return c;
}

size_t Dos::read(void* buf, size_t size, size_t count, DosFile* f) {
    if (!is_open(files_, f) || !f->can_read || size == 0) return 0;
    m_.interrupt_point();
    size_t want = size * count;
    auto* out = static_cast<uint8_t*>(buf);
    // A buffer reaching past the end of the real-mode space, or of the video
    // window, is cut there.
    if (size_t room = m_.program_room(out); room && want > room) want = room;
    size_t got = 0;
    if (f->device != DosDevice::None) {
        f->eof = true;  // nothing comes from a device here
    } else if (!flush(f)) {
        // what was written before cannot be read back
    } else if (!f->text) {
        m_.vga().expose(out, want);  // the host may read straight into it
        while (got < want) {
            if (f->rpos == f->rlen) {
                if (want - got >= kDirectRead && f->pos >= 0 &&
                    (reinterpret_cast<uintptr_t>(out + got) - uintptr_t(f->pos)) % kCopyAlign == 0) {
                    // Straight from the file into the program's buffer.
                    int64_t n = take(f, out + got, want - got);
                    if (n > 0) got += size_t(n);
                    break;
                }
                if (!fill(f, out + got)) break;
            }
            size_t n = std::min(f->rlen - f->rpos, want - got);
            std::memcpy(out + got, f->rdata + f->rpos, n);
            f->rpos += n;
            got += n;
        }
        if (got < want && !f->error) f->eof = true;
    } else {
        while (got < want) {
            int c = getc(f);
            if (c < 0) break;
            out[got++] = uint8_t(c);
        }
    }
    return got / size;
}

size_t Dos::write(const void* buf, size_t size, size_t count, DosFile* f) {
    if (!is_open(files_, f) || !f->can_write || size == 0) return 0;
    m_.interrupt_point();
    size_t want = size * count;
    const auto* in = static_cast<const uint8_t*>(buf);
    if (size_t room = m_.vga().window().room_from(in); room && want > room) want = room;  // not past the window's end
    switch (f->device) {
    case DosDevice::Nul: return count;  // swallowed
    case DosDevice::Con: console_write(std::string_view(reinterpret_cast<const char*>(in), want)); return count;
    case DosDevice::Other:
        f->error = true;  // no printer or serial line is attached
        return 0;
    case DosDevice::None: break;
    }
    sync_read_ahead(f);
    if (std::optional<uint32_t> configured = configured_free_mb(f->drive)) {
        // A disk of configured size fills up: what does not fit is not written.
        uint64_t disk = uint64_t(*configured) << 20;
        uint64_t room = disk - std::min<uint64_t>(written_[f->drive], disk);
        if (want > room) want = size_t(room);
        written_[f->drive] += want;
    }
    size_t done = 0;
    if (!f->text) {
        m_.vga().expose(in, want);  // the host may write straight from it
        done = put(f, in, want);
    } else {
        // CR LF for each LF, a block at a time; `done` counts the program's bytes.
        uint8_t block[8192];
        while (done < want && !f->error) {
            size_t used = 0, taken = 0;
            while (done + taken < want && used + 2 <= sizeof block) {
                uint8_t c = in[done + taken++];
                if (c == '\n') block[used++] = '\r';
                block[used++] = c;
            }
            size_t taken_by_host = put(f, block, used);
            if (taken_by_host < used) {
                // Count the program's bytes whose translation reached the file.
                for (size_t i = 0, at = 0; i < taken; ++i) {
                    at += in[done + i] == '\n' ? 2 : 1;
                    if (at > taken_by_host) break;
                    ++done;
                }
                break;
            }
            done += taken;
        }
    }
    if (done < size * count) f->error = true;
    return done / size;
}

int Dos::seek(DosFile* f, long offset, int whence) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    f->eof = false;
    if (f->device != DosDevice::None) return 0;
    flush(f);
    sync_read_ahead(f);
    f->ahead = kReadAhead;  // a reader that moves about reads little at a time
    f->pos = f->file->seek(offset, whence);
    return f->pos < 0 ? -1 : 0;
}

long Dos::tell(DosFile* f) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    if (f->device != DosDevice::None) return 0;
    flush(f);
    if (f->pos < 0) f->pos = f->file->seek(0, 1);
    if (f->pos < 0) return -1;
    return long(f->pos) - long(f->rlen - f->rpos) - (f->pushback >= 0 ? 1 : 0);
}

long Dos::length(DosFile* f) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    if (f->device != DosDevice::None) return 0;
    flush(f);
    return long(f->file->size());
}

int Dos::close(DosFile* f) {
    if (!is_open(files_, f)) return -1;
    m_.interrupt_point();
    files_.erase(std::find(files_.begin(), files_.end(), f));
    bool failed = f->error;
    if (f->file) {
        flush(f);
        failed = !f->file->close() || f->error;
    }
    release(f);
    return failed ? -1 : 0;
}

}  // namespace pc
