// One part of each family with its own protection, beside a plain part, through
// the same transfers: program in the family's write mode (the SST 25xF-A and -B
// parts' byte and word auto-address-increment), verify and read with the fast
// read; each part at its family's largest size up to 16 MiB.
struct FamilyPart {
    const char16_t* typeName;
    uint32_t id;
    // In bytes: 16u << 20 is 16,777,216 and 128u << 10 is 131,072.
    uint32_t size;
    const char* model;
    // Handed to the program call as it is: 3 for the SST25 -A part, 4 for the -B part, 1 for the
    // rest.
    uint8_t modeWrite;
    bool lockedAtPowerUp;  // SST26: every block write-locked until a global unlock
};

// Returns true only when every part passes. A part that fails a transfer is marked in its row and
// the run goes on, but a failed open or allocation ends the run at once.
bool FamilyRows()
{
    const FamilyPart parts[] = {
        {u"FM25Q128", 0xA14018, 16u << 20, "spi-nor", 1, false},
        {u"MX25L12835F", 0xC22018, 16u << 20, "mx25wp", 1, false},
        {u"MX25R6435F", 0xC22817, 8u << 20, "mx25wp", 1, false},
        {u"S25FL128S", 0x012018, 16u << 20, "s25fl", 1, false},
        {u"SST25VF010A", 0xBF49, 128u << 10, "sst25a", 3, false},
        {u"SST25VF032B", 0xBF254A, 4u << 20, "sst25b", 4, false},
        {u"SST25VF064C", 0xBF254B, 8u << 20, "sst25c", 1, false},
        {u"SST26VF064B", 0xBF2643, 8u << 20, "sst26", 1, true},
    };
    std::printf("\nfamilies (MB/s: program, verify, read; the plain FM25Q128 first)\n");
    bool ok = true;
    for (const FamilyPart& part : parts) {
        memory::memory_id chip;
        chip.TypeName = part.typeName;
        chip.UniqueID = part.id;
        chip.ChipSizeInByte = part.size;
        chip.SectorSizeInByte = 0x1000;
        chip.BlockSizeInByte = 0x10000;
        chip.PageSizeInByte = 256;
        chip.Voltage = u"3.3";
        auto ctx = OpenBench(chip, part.model);
        if (!ctx) return false;
        if (part.lockedAtPowerUp) {
            // The write enable (0x06) has to come directly before the global unlock (0x98), which
            // the chip ignores otherwise; programming would then meet locked blocks.
            Dev_SendOutOnlyInstruction({0x06}, 0);
            Dev_SendOutOnlyInstruction({0x98}, 0);
        }
        std::vector<uint8_t> data(part.size);
        // The shift moves the pattern on by one every 2 KiB: byte 0 is 0, byte 1 is 7, byte 2048
        // is 1. With i * 7 alone all 256-byte pages would be equal, and data landing in the wrong
        // page could go unnoticed.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 11));
        const uint64_t image = vm_alloc(part.size);
        ctx->chip.file_buff_ptr[0] = image;
        ctx->chip.nand_file_buff_ptr = {image};
        ctx->chip.file_read_buff_ptr[0] = vm_alloc(part.size);
        if (!image || !ctx->chip.file_read_buff_ptr[0]) return false;
        vm_write(image, data.data(), data.size());
        const address_util::CAddressRange whole(0, part.size);
        const uint8_t modeRead = 3, readCom = 0x0B, addrLen = 3, dummy = 0;
        double rates[3] = {};
        auto timed = [&](double& rate, const std::function<bool()>& transfer) {
            const auto start = std::chrono::steady_clock::now();
            const bool done = transfer();
            const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            // Decimal megabytes, unlike the MiB of the size column: 16 MiB in 2 seconds gives
            // about 8.4. The rate is set even when the transfer fails.
            rate = part.size / seconds.count() / 1e6;
            return done;
        };
        bool partOk = timed(rates[0], [&] { return TQ_bulkPipeProgram(ctx.get(), &whole, part.modeWrite, 0xFF, 0); });
        // The timed call stands left of && so that it runs, and fills its rate, even after an
        // earlier step has failed.
        partOk = timed(rates[1], [&] {
            return TQ_bulkPipeVerify(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, &whole, 0);
        }) && partOk;
        partOk = timed(rates[2], [&] {
            return TQ_bulkPipeRead(ctx.get(), &whole, modeRead, readCom, addrLen, dummy, 0);
        }) && partOk;
        // Compares the emulated chip's own content with the source data, so a pass does not rest
        // on the driver's results alone.
        const auto content = kova::emu::Emulator::instance().programmer(0).chipContent(3);
        partOk = partOk && content == data;
        std::printf("%-12s %-8s %6.1f MiB  %8.1f %8.1f %8.1f%s\n",
                    std::string(part.typeName, part.typeName + std::char_traits<char16_t>::length(part.typeName)).c_str(),
                    part.model, part.size / double(1 << 20), rates[0], rates[1], rates[2],
                    partOk ? "" : "  (failed)");
        // One failed part keeps the total false, whatever the later ones do.
        ok = ok && partOk;
        vm_free(ctx->chip.file_read_buff_ptr[0]);
        vm_free(image);
        CUSB_CloseUSB();
    }
    return ok;
}
