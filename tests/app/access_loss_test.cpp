// The main window when access to the chip is lost, by each way it can be:
// the profile keeps its bytes, the chip is never given a byte that no one
// gave the program (the 0xFF of a read that found no answer, the copy's
// initial zeros), and where access comes back the panel carries on by
// itself. Built on Qt (access_loss_test) and on a terminal (_text).

#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "app/shell.h"
#include "handles/handles.h"
#include "codec/registers.h"
#include "lock/lock_thread.h"
#include "panel/main_window.h"
#include "platform/ports/backend.h"
#include "platform/profile/prf.h"
#include "platform/window/test_access.h"
#include "resources/ids.h"
#include "tests/app/app_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/codec_support.h"
#include "tests/support/fake_port_service.h"

namespace {

// What the chip holds when each session starts: no byte is 0 or 0xFF.
const std::map<std::uint8_t, std::uint8_t> kChip = {{0, 0x41},  {1, 0x42},  {2, 0x0c},  {3, 0x0d},
                                                    {4, 0x0a},  {5, 0x8b},  {6, 0x15},  {7, 0x16},
                                                    {13, 0x30}, {18, 0x0c}, {19, 0x0d}, {26, 0x25}};
// The register keys of the profile the first session starts with, as the
// issue's user had it; the other eight registers have no key.
const std::map<std::uint8_t, std::uint8_t> kProfileBytes = {{6, 0x17}, {7, 0x18}, {18, 0x08}, {19, 0x08}};
constexpr const char* kProfile =
    "BasePort=534\nLockRate=1\nDACLock=1\n"
    "DACLeft=17\nDACRight=18\nLineLeft=08\nLineRight=08\n";

const std::map<std::string, std::uint8_t> kRegisterOfKey = {
    {"DACLeft", 6},  {"DACRight", 7},  {"ADCLeft", 0},   {"ADCRight", 1},   {"AUX1Left", 2}, {"AUX1Right", 3},
    {"AUX2Left", 4}, {"AUX2Right", 5}, {"LineLeft", 18}, {"LineRight", 19}, {"Mono", 26},    {"Loopback", 13}};

enum class Loss { NoSocket, Refused, Stalled, Dropped, StoppedHolder, IopermDenied, NoBackend };

struct Way {
    const char* name;
    Loss loss;
    bool midSession;   // lost after a start with access, rather than from the start
    bool comesBack;    // within the session; otherwise only a new start has access
    bool told;         // by the no-access box; otherwise by the chip's own line
    const char* says;  // in the one line on stderr
};

constexpr Way kWays[] = {
    {"no socket", Loss::NoSocket, false, true, true, "No such file or directory"},
    {"a refused pair", Loss::Refused, false, false, true, "port service: refused for the test"},
    {"a service that stops answering", Loss::Stalled, false, true, true, "no answer in time"},
    {"a connection lost mid-session", Loss::Dropped, true, true, true, "connection lost"},
    {"a chip holder that never lets go", Loss::StoppedHolder, false, true, false, "has held the chip's lock"},
    {"a refused ioperm", Loss::IopermDenied, false, false, true, "CAP_SYS_RAWIO"},
    {"no port backend", Loss::NoBackend, false, false, true, "no port backend"},
};

int Count(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

struct ChipWrite {
    std::uint8_t reg;
    std::uint8_t value;
};

// Whole register writes that reached the chip after `seq`, by any thread.
std::vector<ChipWrite> ChipWrites(std::uint64_t seq)
{
    std::vector<ChipWrite> writes;
    std::map<std::int32_t, std::uint8_t> indexOf;  // by thread
    for (const TraceEntry& entry : TraceAfter(seq)) {
        if (!entry.isWrite) continue;
        if (entry.port == kBase) indexOf[entry.tid] = entry.value;
        if (entry.port == kBase + 1 && indexOf.count(entry.tid)) writes.push_back({indexOf[entry.tid], entry.value});
    }
    return writes;
}

class AccessLossTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        std::string error;
        ASSERT_TRUE(OpenVirtualCodec(statePath, kBase, &error)) << error;
    }
    void TearDown() override
    {
        if (holder > 0) EndChild(holder);
        service.reset();
        MainWindowTest::TearDown();
        SetRecordedGrant(0);
    }

    void FillChip()
    {
        VirtualCodecReset();
        for (const auto& [reg, value] : kChip) VirtualCodecPoke(reg, value);
    }

    void UseService(FakePortService::Mode mode, bool listening = true)
    {
        if (!service) service = std::make_unique<FakePortService>(scratch / "portd.sock", mode, listening);
        service->SetMode(mode);
        ServiceUseSocket(service->path().c_str());
        SelectPortBackend(&ServicePorts);
    }

    // Access as the session starts: lost for `way` (after the start for a
    // mid-session loss), or there.
    void Prepare(const Way& way, bool lost)
    {
        if (!lost) {
            if (way.loss <= Loss::Dropped)
                UseService(FakePortService::Mode::Serve);
            else
                SelectPortBackend(&VirtualPorts);
            return;
        }
        switch (way.loss) {
        case Loss::NoSocket: UseService(FakePortService::Mode::Serve, false); break;
        case Loss::Refused: UseService(FakePortService::Mode::Refuse); break;
        case Loss::Stalled: UseService(FakePortService::Mode::Stall); break;
        case Loss::Dropped: UseService(FakePortService::Mode::Serve); break;
        case Loss::StoppedHolder:
            SelectPortBackend(&VirtualPorts);
            holder = StoppedLockHolder();
            break;
        case Loss::IopermDenied:
            SelectPortBackend(&RecordedPorts);
            SetRecordedGrant(EPERM);
            break;
        case Loss::NoBackend: SelectPortBackend(nullptr); break;
        }
    }

    void LoseMidSession() { service->SetMode(FakePortService::Mode::Drop); }

    void GiveBack(const Way& way)
    {
        switch (way.loss) {
        case Loss::NoSocket: service->Listen(); break;
        case Loss::Stalled:
        case Loss::Dropped: service->SetMode(FakePortService::Mode::Serve); break;
        case Loss::StoppedHolder:
            EndChild(holder);
            holder = 0;
            break;
        default: FAIL() << "access does not come back within a session this way";
        }
    }

    // Dispatches what is posted, but counts the no-access box instead of
    // showing it (a modal box would wait for a key).
    bool DispatchQuietly()
    {
        QMSG qmsg;
        while (PmTakePostedMsg(&qmsg)) {
            if (qmsg.msg == WM_QUIT) return false;
            if (qmsg.msg == PortDeniedMessage) {
                ++boxes;
                continue;
            }
            WinDispatchMsg(AnchorBlock, &qmsg);
        }
        return true;
    }
    bool WaitDispatching(const std::function<bool()>& done)
    {
        return WaitUntil([&] {
            DispatchQuietly();
            return done();
        });
    }

    void Open()
    {
        boxes = 0;
        WinLoadString(AnchorBlock, NULLHANDLE, IDS_TITLE, kProgramTitleSize, ProgramTitle);
        MainWindow = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, MainDialogProc, NULLHANDLE, DLG_MAIN, nullptr);
        ASSERT_NE(MainWindow, NULLHANDLE);
        DispatchQuietly();
    }
    // Exit, as the user presses it, and the shell's end.
    void Exit()
    {
        WinPostMsg(MainWindow, WM_CLOSE, 0, 0);
        EXPECT_TRUE(WaitUntil([&] { return !DispatchQuietly(); }));
        CloseMainWindow();
    }

    // The register bytes the profile holds now, by register.
    static std::map<std::uint8_t, std::uint8_t> SavedBytes()
    {
        std::map<std::uint8_t, std::uint8_t> bytes;
        std::istringstream lines(ProfileText());
        for (std::string line; std::getline(lines, line);) {
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            const auto reg = kRegisterOfKey.find(line.substr(0, equals));
            if (reg != kRegisterOfKey.end())
                bytes[reg->second] = static_cast<std::uint8_t>(std::stoul(line.substr(equals + 1), nullptr, 16));
        }
        return bytes;
    }

    ScratchFolder scratch;
    const std::string statePath = scratch / "chip.state";
    ScopedEnv chipFile{"TARVIK_VIRTUAL_CODEC", statePath};
    std::unique_ptr<FakePortService> service;
    pid_t holder = 0;
    int boxes = 0;
};

TEST_F(AccessLossTest, NoByteFromNowhereIsKeptSavedOrWrittenAndTheLockComesBackByItself)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        ResetProgramState();
        FillChip();
        WriteProfile(kProfile);

        // A session that ends while access is lost; the restore flag is off.
        std::uint64_t seq = VirtualTraceLastSeq();  // before a holder takes the chip's lock
        Prepare(way, !way.midSession);
        std::string said = CaptureStderr([&] {
            Open();
            if (way.midSession) {
                LoseMidSession();
                EXPECT_TRUE(WaitDispatching([&] { return boxes > 0; })) << "the loss is told at once";
            } else {
                EXPECT_EQ(RegisterShadow[kRegDacLeft], 0x17) << "the profile's byte stands in for the chip's";
                EXPECT_FALSE(RegisterShadow.Known(kRegDacLeft));
            }
            Exit();
        });
        EXPECT_EQ(Count(said, way.says), 1) << said;
        EXPECT_EQ(boxes, way.told ? 1 : 0);
        for (const ChipWrite& write : ChipWrites(seq))
            EXPECT_EQ(write.value, kChip.at(write.reg)) << "I" << int(write.reg) << ": only the chip's own byte";
        const std::map<std::uint8_t, std::uint8_t> afterLoss = SavedBytes();
        EXPECT_EQ(afterLoss, way.midSession ? kChip : kProfileBytes)
            << "the profile's bytes, or the last good read, and no key for a register never read";

        // The next start, with the restore flag: lost again where access
        // comes back by itself, and given back.
        const std::string saved = ProfileText();
        ResetProgramState();
        std::filesystem::create_directories(std::filesystem::path(ProfilePath()).parent_path());
        std::ofstream(ProfilePath()) << saved << "RestoreState=1\n";
        PrfDiscardProfileState();
        if (holder > 0) {
            EndChild(holder);
            holder = 0;
            ASSERT_TRUE(WaitUntil([] { return VirtualCodecPeek(kRegMode) != 0xFF; })) << "the holder is gone";
        }
        seq = VirtualTraceLastSeq();
        Prepare(way, way.comesBack && !way.midSession);
        std::map<std::uint8_t, std::uint8_t> expected = kChip;
        for (const auto& [reg, byte] : afterLoss) expected[reg] = byte;
        said = CaptureStderr([&] {
            Open();
            if (way.midSession) {
                LoseMidSession();
                EXPECT_TRUE(WaitDispatching([&] { return boxes > 0; }));
            }
            if (way.comesBack) GiveBack(way);
            const auto locked = [&] { return VirtualCodecPeek(kRegDacLeft) == expected[kRegDacLeft]; };
            EXPECT_TRUE(WaitDispatching(locked)) << "the restored byte reaches the chip";
            VirtualCodecPoke(kRegDacLeft, 0x05);
            EXPECT_TRUE(WaitDispatching(locked)) << "the lock overrules an outside write again";
            Exit();
        });
        EXPECT_LE(Count(said, way.says), 1) << "told once, not at every try: " << said;
        for (const ChipWrite& write : ChipWrites(seq))
            EXPECT_EQ(write.value, expected.at(write.reg))
                << "I" << int(write.reg) << ": the profile's byte or the chip's own, never 0 or 0xff";
        for (const auto& [reg, byte] : expected) EXPECT_EQ(VirtualCodecPeek(reg), byte) << "I" << int(reg);
        EXPECT_EQ(SavedBytes(), expected) << "every register, now that the chip answers";
        service.reset();
    }
}

}  // namespace
