
// The whole-chip erase of an MX25L part in individual write-protect mode: the
// engine reports the mode before the erase, and the driver lifts the block locks
// only when automatic unprotect of that mode is enabled.
class MacronixWpErase : public EndToEndFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MacronixWpErase, ReportsTheModeAndUnlocksOnlyWhenEnabled)
{
    const bool enabled = GetParam();
    start(u"MX25L12835F", 0x40000, {{"wpsel", "yes", 0}});
    ASSERT_TRUE(chip_.MXIC_WPmode) << "a record of the individual write-protect mode";
    const auto used = Counting(0x40000, 3);
    fillChip(used);
    auto& c = ctx();
    c.chip.ApplyUnProtectBlock = true;
    c.serialFlash.ApplyUnProtectBlock = true;
    c.chip.Enable_WP = enabled;

    EXPECT_EQ(run(CProject::ERASE_WHOLE_CHIP), enabled);
    const auto lines = messages();
    EXPECT_TRUE(contains(lines, u"Currently Write Protect Mode is Individaul Mode"));
    EXPECT_TRUE(contains(lines, enabled ? u"Enable automatically unprotect Individual WP mode"
                                        : u"Disable automatically unprotect Individual WP mode."));
    EXPECT_TRUE(contains(lines, enabled ? u"A whole chip erased" : u"Error: Failed to erase a whole chip"));
    EXPECT_EQ(chipContent(), enabled ? std::vector<uint8_t>(0x40000, 0xFF) : used);
}

INSTANTIATE_TEST_SUITE_P(AutoUnprotect, MacronixWpErase, ::testing::Bool(),
                         [](const auto& instance) { return std::string(instance.param ? "Enabled" : "Disabled"); });
