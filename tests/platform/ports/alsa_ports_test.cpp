// The kernel driver's controls as a port backend, against the virtual
// codec's ALSA plugin: which way TARVIK_PORTS takes, the registers the driver
// does not cover, the copy's bits a read keeps, and a card that goes away and
// comes back.

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "codec/driver_backend.h"
#include "platform/ports/backend.h"
#include "tests/support/alsa_system.h"
#include "platform/ports/recorded.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/fake_port_service.h"
#include "tests/support/port_clock.h"
#include "tests/support/virtual_alsa.h"

namespace {

std::atomic<int> Losses{0};
std::atomic<int> Returns{0};
void CountAccess(std::uint32_t, bool answers) { ++(answers ? Returns : Losses); }

class AlsaPortsTest : public VirtualAlsaTest {
protected:
    void SetUp() override
    {
        VirtualAlsaTest::SetUp();
        OfferPortBackend(VirtualPorts);
        OfferDriverBackend();
        Losses = 0;
        Returns = 0;
        SetPortAccessHandler(CountAccess);
    }
    void TearDown() override
    {
        SetPortAccessHandler(nullptr);
        service.reset();
        VirtualAlsaTest::TearDown();
    }

    // The driver as rmmod leaves it, and as insmod makes it again.
    void UnloadDriver() { ASSERT_EQ(chmod(driverImage.c_str(), 0), 0); }
    void ReloadDriver() { ASSERT_EQ(unlink(driverImage.c_str()), 0); }

    const std::string driverImage = statePath + ".driver";
    const std::string socketPath = scratch / "portd.sock";
    ScopedEnv serviceSocket{"TARVIK_PORTD_SOCKET", socketPath};
    std::unique_ptr<FakePortService> service;
};

constexpr const char* kWayThroughThePlugin =
    "tarvik: the kernel's driver holds 0x534 (CS4231 - CS4231A at 0x534 (Tarvik's virtual codec)): "
    "through its mixer controls (ALSA tarvik)\n";

// A base a card holds is never reached through the service or the direct
// ports, whatever keeps Tarvik from the card: here it cannot be opened.
TEST_F(AlsaPortsTest, ABaseACardHoldsIsNeverReachedAnotherWay)
{
    SystemFixture system(scratch / "root");
    system.AddCard(0, "CS4231", "CMI8330/C3D", "CMI8330/C3D at 0x534, irq 7, dma 3", "snd_cs4231", "cs4231");
    service = std::make_unique<FakePortService>(socketPath, FakePortService::Mode::Serve);
    ScopedEnv ports("TARVIK_PORTS", "hardware");
    ScopedEnv everyCard("TARVIK_ALSA_CONTROL", std::nullopt);
    ASSERT_TRUE(SelectPortBackendFromEnvironment(nullptr));
    ResetCodecAccess(kBase);
    VirtualCodecPoke(kRegDacLeft, 0x00);
    bool answered = true;
    const std::string said = CaptureStderr([&] { answered = CodecWrite(kRegDacLeft, 0x15); });
    EXPECT_FALSE(answered);
    EXPECT_EQ(CurrentPortBackend(), &AlsaPorts);
    EXPECT_EQ(said.rfind("tarvik: no access to I/O ports 0x534-0x535: card 0 (CS4231 - CMI8330/C3D: CMI8330/C3D at "
                         "0x534, irq 7, dma 3) holds 0x534 (/proc/asound/cards), and hw:0 cannot be opened: ",
                         0),
              0u)
        << said;
    EXPECT_EQ(service->Requests(), 0) << "the service was never asked";
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x00);
}

// Each row its own base where its pair is denied, so that no row's report
// stands in the way of another's.
TEST_F(AlsaPortsTest, TheDriverServesThePairsItHoldsAndTheOtherWaysTheRest)
{
    enum class Service { None, Serves, RefusesAsHeld };
    const struct {
        const char* name;
        const char* ports;
        const char* device;  // TARVIK_ALSA_CONTROL
        Service service;
        std::uint32_t base;
        const PortBackend* serves;
        bool answers;
        std::string says;
    } cases[] = {
        {"a driver holds the base", "hardware", "tarvik", Service::None, kBase, &AlsaPorts, true, kWayThroughThePlugin},
        {"a driver holds the base the service would serve", "hardware", "tarvik", Service::Serves, kBase, &AlsaPorts,
         true, kWayThroughThePlugin},
        {"no driver's card at the base", "hardware", "no-such-device", Service::Serves, kBase, &ServicePorts, true, ""},
        {"alsa named", "alsa", "tarvik", Service::Serves, kBase, &AlsaPorts, true, kWayThroughThePlugin},
        {"direct named where a driver holds the base", "direct", "tarvik", Service::Serves, 0x604, &DirectPorts, false,
         "tarvik: no access to I/O ports 0x604-0x605: "},
        {"alsa named, no card at the base", "alsa", "tarvik", Service::Serves, 0x530, &AlsaPorts, false,
         "tarvik: no access to I/O ports 0x530-0x531: no ALSA card sits at 0x530: tarvik (CS4231A at 0x534 (Tarvik's "
         "virtual codec)) sits at 0x534\n"},
        {"the service refuses a held pair whose card cannot be seen", "hardware", "no-such-device",
         Service::RefusesAsHeld, 0xE80, &ServicePorts, false,
         "tarvik: no access to I/O ports 0xe80-0xe81: port service: pair 0xe80-0xe81 is not allowed: 0xe80 is held by "
         "the kernel driver WSS\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.ports) == "direct" && MayUseIoPorts()) continue;  // it would reach real ports
        service.reset();
        if (c.service != Service::None)
            service = std::make_unique<FakePortService>(
                socketPath, c.service == Service::Serves ? FakePortService::Mode::Serve : FakePortService::Mode::Refuse,
                true, "pair 0xe80-0xe81 is not allowed: 0xe80 is held by the kernel driver WSS");
        ScopedEnv ports("TARVIK_PORTS", c.ports);
        ScopedEnv named("TARVIK_ALSA_CONTROL", c.device);
        ASSERT_TRUE(SelectPortBackendFromEnvironment(nullptr));
        ResetCodecAccess(c.base);
        VirtualCodecPoke(kRegDacLeft, 0x00);
        bool answered = false;
        const std::string said = CaptureStderr([&] { answered = CodecWrite(kRegDacLeft, 0x15); });
        EXPECT_EQ(CurrentPortBackend(), c.serves);
        EXPECT_EQ(answered, c.answers);
        EXPECT_EQ(said.substr(0, c.says.size()), c.says);
        EXPECT_EQ(LineCount(said), c.says.empty() ? 0 : 1) << said;
        EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), c.answers ? 0x15 : 0x00);
    }
    ScopedEnv unknown("TARVIK_PORTS", "ALSA");
    std::string error;
    EXPECT_FALSE(SelectPortBackendFromEnvironment(&error));
    EXPECT_EQ(error, "tarvik: TARVIK_PORTS=ALSA: unknown port backend (hardware, direct, virtual or alsa)");
}

// As QEMU's chip leads the driver to think: no Line and no Mono controls.
// Their registers are not reached at all, nothing is told of them, and the
// pair is as it was: the next access is no "answer after silence".
TEST_F(AlsaPortsTest, ARegisterTheDriverDoesNotCoverIsNotReached)
{
    ScopedEnv named("TARVIK_ALSA_CONTROL", "tarvik-cmi8330");
    ASSERT_TRUE(SelectPortBackend(&AlsaPorts));
    ASSERT_TRUE(CodecWrite(kRegDacLeft, 0x01));
    EXPECT_EQ(PortCoveredRegisters(), RegisterBits({0, 1, 2, 3, 4, 5, 6, 7, 13}));
    EXPECT_EQ(PortUncoveredReason(),
              "the kernel's driver has no control for this register (CS4231 - CMI8330/C3D); while "
              "it is loaded only its controls reach the chip: unloading it gives the ports back, "
              "and stops its sound");
    EXPECT_EQ(CodecCoveredRegisters(), PortCoveredRegisters());

    for (const std::uint8_t reg : {kRegLineLeft, kRegLineRight, kRegMono}) VirtualCodecPoke(reg, 0x33);
    const std::uint64_t before = VirtualTraceLastSeq();
    const PortRegisterWrite batch[] = {{kRegLineLeft, 0x11}, {kRegDacLeft, 0x02}, {kRegMono, 0x11}};
    const std::string said = CaptureStderr([&] {
        EXPECT_FALSE(CodecWrite(kRegLineLeft, 0x11));
        bool answered = true;
        CodecRead(kRegMono, &answered);
        EXPECT_FALSE(answered);
        EXPECT_FALSE(CodecWriteBatch(batch, std::size(batch))) << "two of its writes are left out";
    });
    EXPECT_EQ(said, "");
    std::vector<std::uint8_t> indexes;
    for (const TraceEntry& entry : TraceAfter(before))
        if (entry.isWrite && entry.port == kBase) indexes.push_back(entry.value);
    EXPECT_EQ(indexes, (std::vector<std::uint8_t>{kRegDacLeft, kRegDacRight, kRegDacLeft, kRegDacRight}))
        << "the driver's two sets for I6, and nothing for Line or Mono";
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x02);
    for (const std::uint8_t reg : {kRegLineLeft, kRegLineRight, kRegMono}) EXPECT_EQ(VirtualCodecPeek(reg), 0x33);
    EXPECT_TRUE(CodecWrite(kRegDacLeft, 0x03));
    EXPECT_EQ(Losses + Returns, 0) << "nothing was lost, so nothing comes back";
}

// Every other backend reaches every register.
TEST_F(AlsaPortsTest, EveryOtherBackendCoversEveryRegister)
{
    for (PortBackend* backend : {static_cast<PortBackend*>(&VirtualPorts), static_cast<PortBackend*>(&RecordedPorts)}) {
        ASSERT_TRUE(SelectPortBackend(backend));
        ResetCodecAccess(kBase);
        EXPECT_EQ(CodecCoveredRegisters(), ~std::uint32_t{0});
        EXPECT_EQ(CodecUncoveredReason(), "");
    }
}

// A field the driver has no control for (a reserved bit) reads as the copy
// holds it, whatever the chip has there.
TEST_F(AlsaPortsTest, AReadKeepsTheCopysBitsThatNoControlCovers)
{
    ASSERT_TRUE(SelectPortBackend(&AlsaPorts));
    ASSERT_TRUE(CodecWrite(kRegDacLeft, 0x95));
    VirtualCodecPoke(kRegDacLeft, 0x95);  // bit 6 clear on the chip
    for (const std::uint8_t copy : {std::uint8_t{0x40}, std::uint8_t{0x00}}) {
        RegisterShadow[kRegDacLeft] = copy;
        bool answered = false;
        EXPECT_EQ(CodecRead(kRegDacLeft, &answered), 0x95 | copy);
        EXPECT_TRUE(answered);
    }
}

// rmmod under a running program: the first access that meets the card gone
// (here its events) loses the pair, told once; the accesses after it find no
// answer at once, and one about every second (on the clock the test drives)
// looks for the card again. Once the driver is back, the pair answers and
// the handler hears so.
TEST_F(AlsaPortsTest, ACardThatGoesAwayIsALostPairToldOnceAndFoundAgain)
{
    DrivenPortClock clock;
    ASSERT_TRUE(SelectPortBackend(&AlsaPorts));
    ASSERT_TRUE(CodecWrite(kRegDacLeft, 0x11));
    const int events = PortChangeDescriptor();
    ASSERT_GE(events, 0);

    UnloadDriver();
    std::string said = CaptureStderr([events] {
        // The events of the write before may come first.
        EXPECT_TRUE(WaitUntil([events] {
            std::uint32_t changed = 0;
            return ReadableWithin(events, 100) && !PortReadChanges(kBase, PortChangeReader::Lock, &changed);
        })) << "the descriptor tells";
        for (int i = 0; i < 50; ++i) EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x12));
    });
    EXPECT_EQ(LineCount(said), 1) << said;
    EXPECT_NE(said.find("tarvik: no access to I/O ports 0x534-0x535: tarvik "), std::string::npos) << said;
    EXPECT_EQ(Losses, 1);
    EXPECT_TRUE(LastPortDenialIsCardGone()) << "the box says the card went away";
    EXPECT_EQ(PortChangeDescriptor(), -1) << "no card, no events";

    const std::uint64_t before = VirtualTraceLastSeq();
    said = CaptureStderr([&clock] {
        for (int second = 0; second < 3; ++second) {
            clock.Advance(kPortRetryAfter);
            for (int i = 0; i < 10; ++i) EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x12));
        }
    });
    EXPECT_EQ(said, "") << "the tries are quiet";
    EXPECT_EQ(VirtualTraceLastSeq(), before) << "nothing reached the chip";

    ReloadDriver();
    EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x13)) << "not before the try";
    clock.Advance(kPortRetryAfter);
    EXPECT_TRUE(CodecWrite(kRegDacLeft, 0x13)) << "a try finds the card again";
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x13);
    EXPECT_EQ(Returns, 1);
    EXPECT_GE(PortChangeDescriptor(), 0);
    EXPECT_EQ(Losses, 1);
}

// A card closed beside the backend (by whoever used the ALSA layer too) is
// a lost pair at the next access, and the try a second later opens it again.
TEST_F(AlsaPortsTest, ACardClosedBesideTheBackendIsOpenedAgainAtTheTry)
{
    DrivenPortClock clock;
    ASSERT_TRUE(SelectPortBackend(&AlsaPorts));
    ASSERT_TRUE(CodecWrite(kRegDacLeft, 0x21));
    AlsaPortsClosePair();
    const std::string said = CaptureStderr([] { EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x22)); });
    EXPECT_NE(said.find("no access to I/O ports 0x534-0x535: no ALSA card is open"), std::string::npos) << said;
    clock.Advance(kPortRetryAfter);
    EXPECT_TRUE(CodecWrite(kRegDacLeft, 0x23));
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x23);
    EXPECT_EQ(Returns, 1);
}

// ---- A plugin that blocks, one that floods ------------------------------------------
// Through the test plugin over the virtual codec's: every control call of
// "slow" takes 2 s; "flood" keeps its descriptor readable with an event at
// every read.
class FaultyPluginTest : public AlsaPortsTest {
protected:
    void SetUp() override
    {
        AlsaPortsTest::SetUp();
        const char* lib = TARVIK_TEST_SLAVE_PLUGIN;
        std::ofstream(configPath, std::ios::app)
            << "ctl_type.tarvik_test_slave { lib \"" << lib << "\" }\n"
            << "ctl.slow { type tarvik_test_slave slave \"tarvik\" delay 2000 }\n"
            << "ctl.flood { type tarvik_test_slave slave \"tarvik\" flood true }\n";
        snd_config_update_free_global();
        plugin = dlopen(lib, RTLD_NOW);  // the one alsa-lib loads: the same knobs
        ASSERT_NE(plugin, nullptr) << dlerror();
        setDelay = reinterpret_cast<void (*)(long)>(dlsym(plugin, "tarvik_test_slave_set_delay"));
        eventReads = reinterpret_cast<long (*)()>(dlsym(plugin, "tarvik_test_slave_event_reads"));
        ASSERT_TRUE(setDelay && eventReads);
    }
    void TearDown() override
    {
        // The owner ends what the plugin holds it in before the card closes.
        setDelay(0);
        EXPECT_TRUE(WaitUntil([] { return CodecWrite(kRegDacRight, 0x01); }));
        AlsaPortsTest::TearDown();
    }

    void* plugin = nullptr;
    void (*setDelay)(long) = nullptr;
    long (*eventReads)() = nullptr;
};

// The plugin holds the thread that owns the card, never the one that asks:
// an access gives up within its deadline, the pair is lost, told once, and
// the accesses after it answer nothing at once; once the plugin answers
// again, so does the pair.
TEST_F(FaultyPluginTest, APluginThatBlocksNeverHoldsTheCaller)
{
    ScopedEnv named("TARVIK_ALSA_CONTROL", "slow");
    ASSERT_TRUE(SelectPortBackend(&AlsaPorts));
    const std::string said = CaptureStderr([] {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x15));
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(CodecWrite(kRegDacLeft, 0x15));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900))
            << "the caller sat out the plugin's 2 s call";
    });
    EXPECT_EQ(LineCount(said), 2) << "the way through the driver, then the loss, once: " << said;
    EXPECT_EQ(said.rfind("tarvik: the kernel's driver holds 0x534 ", 0), 0u) << said;
    EXPECT_NE(said.find("gave no answer within 300 ms"), std::string::npos) << said;
    EXPECT_EQ(Losses, 1);
    EXPECT_FALSE(LastPortDenialIsCardGone()) << "the card is there, its plugin slow";

    setDelay(0);
    EXPECT_TRUE(WaitUntil([] { return CodecWrite(kRegDacLeft, 0x16); })) << "the pair comes back";
    EXPECT_EQ(VirtualCodecPeek(kRegDacLeft), 0x16);
    EXPECT_EQ(Returns, 1);
}

// A descriptor that is always readable is read at most every 20 ms, by the
// owner and by each reader: a flood costs a few reads, not a CPU.
TEST_F(FaultyPluginTest, AFloodOfEventsIsReadAtMostEveryTwentyMilliseconds)
{
    ScopedEnv named("TARVIK_ALSA_CONTROL", "flood");
    ASSERT_TRUE(SelectPortBackend(&AlsaPorts));
    ASSERT_TRUE(CodecWrite(kRegDacLeft, 0x15));
    const long before = eventReads();
    std::uint32_t told = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000)) {
        std::uint32_t changed = 0;
        if (PortWaitForChanges(PortChangeReader::Window, 100) &&
            PortReadChanges(kBase, PortChangeReader::Window, &changed))
            told |= changed;
    }
    const long reads = eventReads() - before;
    EXPECT_GT(reads, 0);
    // 50 spaced reads of at most 64 events each, with room for a slow machine.
    EXPECT_LE(reads, 64 * 60) << reads << " event reads in a second";
    EXPECT_EQ(told, RegisterBits({kRegDacLeft, kRegDacRight})) << "the first control's registers";
}

}  // namespace
