// Any stream of control requests and bulk packets leaves the emulated programmer
// answering true or false; it never crashes or reads outside its buffers.
//
// Input: records of [kind][request][value lo][value hi][length lo][length hi] and,
// for OUT kinds, `length` payload bytes. kind % 4: 0 control OUT, 1 control IN,
// 2 bulk OUT, 3 bulk IN.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kova/emu/Emulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kova::emu;
    // A fresh bench for every input.
    const bool loaded = Emulator::instance().loadText(
        "time_scale = 0\n[programmer]\nmodel = Zell\n[chip socket]\ntype = FUZZ\nid = 0xEF4010\nsize = 64K\n"
        "[chip app1]\ntype = FUZZ\nid = 0xEF4010\nsize = 64K\n");
    if (!loaded) __builtin_trap();
    Programmer& p = Emulator::instance().programmer(0);
    const uint64_t session = p.session();
    std::vector<uint8_t> buffer;
    size_t at = 0;
    while (size - at >= 6) {
        const uint8_t kind = data[at] % 4;
        CNTRPIPE_RQ rq;
        rq.Request = data[at + 1];
        rq.Value = uint16_t(data[at + 2] | data[at + 3] << 8);
        const size_t length = size_t(data[at + 4] | data[at + 5] << 8) % 4097;
        at += 6;
        const bool out = kind == 0 || kind == 2;
        const size_t payload = out ? std::min(length, size - at) : length;
        rq.Direction = out ? 0 : 1;
        rq.Length = uint32_t(payload);
        buffer.assign(data + (out ? at : 0), data + (out ? at + payload : 0));
        buffer.resize(payload);
        if (out) at += payload;
        switch (kind) {
        case 0: p.controlOut(session, rq, buffer); break;
        case 1: p.controlIn(session, rq, buffer); break;
        case 2: p.bulkOut(session, buffer); break;
        case 3: p.bulkIn(session, buffer); break;
        }
    }
    return 0;
}
