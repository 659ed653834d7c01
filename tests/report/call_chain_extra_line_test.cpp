// The extra first line of the call chain, prepared by the failing-instruction
// section, driven in-process with the run state set up as that section leaves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "chain_and_dump_texts.h"
#include "platform/file_closer.h"
#include "report/section_state.h"
#include "report/call_chain_section.h"
#include "symbols/relocation.h"
#include "symbols/symbol_loader.h"

namespace qmx::testing {
namespace {

// A trap file positioned at the FrameEntry list `bytes`, the streams
// captured into one text, and the executable's symbols loaded and relocated.
class ExtraLineTest : public ::testing::Test {
protected:
    void run_chain(const Bytes& list, std::uint32_t extra_frame_address, std::uint32_t ecx) {
        file_.reset(std::tmpfile());
        ASSERT_NE(file_, nullptr);
        ASSERT_EQ(std::fwrite(list.data(), 1, list.size(), file_.get()), list.size());
        std::rewind(file_.get());
        TrapReader trap(file_.get(), list.size());
        OutputStream stream(captured_);
        RunState state(trap, stream, stream);
        scratch_.write("QMXSRV.dbg", executable_symbols());
        load_symbol_file(state.modules, scratch_.path() + "\\", "QMXSRV", EXE_SLOT, state.report);
        relocate_module(state.modules.slots[EXE_SLOT], std::nullopt, 0);
        state.context.Ecx = ecx;
        state.extra_frame_address = extra_frame_address;
        write_call_chain(state);
        stream.flush();
    }

    static Bytes frame_list(const std::vector<FrameFields>& frames) {
        Bytes bytes;
        for (const FrameFields& f : frames) {
            for (std::uint32_t v : {f.frame_pointer, f.return_address, f.arg1, f.arg2, f.arg3}) put_u32(bytes, v);
        }
        put_u32(bytes, 0xFFFFFFFF);
        return bytes;
    }

    ScratchDirectory scratch_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string captured_;
};

TEST_F(ExtraLineTest, ShowsTheAddressAndTheContextsEcxBeforeTheFrames) {
    run_chain(frame_list({{0x100, 0x20, 1, 2, 3}}), 0x00001234, 0x0BADF00D);
    EXPECT_EQ(captured_, CHAIN_HEADING +
                             "00000000 00001234 0BADF00D 00000000  \n"
                             "00000100 00000020 00000001 00000002  \n");
}

TEST_F(ExtraLineTest, NoExtraLineWhenTheAddressIsZero) {
    run_chain(frame_list({}), 0, 0x0BADF00D);
    EXPECT_EQ(captured_, CHAIN_HEADING);
}

TEST_F(ExtraLineTest, AnExtraLineIntoTheHandlerGetsNoLineForAThirdArgument) {
    run_chain(frame_list({{0x100, 0x20, 1, 2, 3}}), 0x00402110, 0x55);
    EXPECT_EQ(captured_, CHAIN_HEADING +
                             "00000000 00402110 00000055 00000000 offset: 00000010 in <rtkxhndl_tail>  <rtk> \n"
                             "                                 or offset:-000000f0 in <report>  <io>\n"
                             "00000100 00000020 00000001 00000002  \n");
}

}  // namespace
}  // namespace qmx::testing
