#pragma once

// A scratch virtual codec behind the ALSA plugin: alsa-lib reads the test's
// own configuration (ALSA_CONFIG_PATH) with two devices, "tarvik" (the chip
// as the driver takes a CS4231A) and "tarvik-cmi8330" (as it takes QEMU's
// chip: no Line, no Mono), and loads the plugin from the build tree; the
// access layer knows the kernel's drivers (codec/driver_maps.h).

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>

#include "codec/driver_maps.h"
#include "platform/ports/alsa.h"
#include "platform/ports/backend.h"
#include "tests/support/codec_support.h"

class VirtualAlsaTest : public VirtualChipTest {
protected:
    void SetUp() override
    {
        std::ofstream(configPath) << "ctl.tarvik { type tarvik_virtual }\n"
                                     "ctl.tarvik-cmi8330 { type tarvik_virtual model cmi8330 }\n";
        snd_config_update_free_global();  // read this test's configuration
        VirtualChipTest::SetUp();
        AlsaUseDrivers(KernelDrivers, kKernelDriverCount);
    }
    void TearDown() override { AlsaPortsClosePair(); }

    const std::string configPath = scratch / "asound.conf";
    ScopedEnv config{"ALSA_CONFIG_PATH", configPath};
    ScopedEnv pluginFolder{"ALSA_PLUGIN_DIR", TARVIK_ALSA_PLUGIN_DIR};
    ScopedEnv alsaDevice{"TARVIK_ALSA_CONTROL", "tarvik"};
};

// Bit per register number.
inline std::uint32_t RegisterBits(std::initializer_list<std::uint8_t> regs)
{
    std::uint32_t bits = 0;
    for (std::uint8_t reg : regs) bits |= std::uint32_t{1} << reg;
    return bits;
}

inline std::uint32_t AllManagedRegisters()
{
    std::uint32_t bits = 0;
    for (const ManagedRegister& row : ManagedRegisters) bits |= std::uint32_t{1} << row.reg;
    return bits;
}

// As another program sets a control (amixer cset): in a child process of
// its own, by name. Returns the child's exit code: 0 when it was set.
inline int SetControlElsewhere(const char* device, const char* name, unsigned index, std::initializer_list<long> values)
{
    const pid_t child = fork();
    if (child == 0) {
        snd_ctl_t* ctl = nullptr;
        snd_ctl_elem_id_t* id = nullptr;
        snd_ctl_elem_info_t* info = nullptr;
        snd_ctl_elem_value_t* value = nullptr;
        if (snd_ctl_open(&ctl, device, 0) < 0 || snd_ctl_elem_id_malloc(&id) < 0 ||
            snd_ctl_elem_info_malloc(&info) < 0 || snd_ctl_elem_value_malloc(&value) < 0)
            _exit(2);
        snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
        snd_ctl_elem_id_set_name(id, name);
        snd_ctl_elem_id_set_index(id, index);
        snd_ctl_elem_info_set_id(info, id);
        if (snd_ctl_elem_info(ctl, info) < 0) _exit(3);
        snd_ctl_elem_value_set_id(value, id);
        unsigned channel = 0;
        for (long item : values) {
            switch (snd_ctl_elem_info_get_type(info)) {
            case SND_CTL_ELEM_TYPE_BOOLEAN: snd_ctl_elem_value_set_boolean(value, channel, item); break;
            case SND_CTL_ELEM_TYPE_ENUMERATED:
                snd_ctl_elem_value_set_enumerated(value, channel, static_cast<unsigned>(item));
                break;
            default: snd_ctl_elem_value_set_integer(value, channel, item);
            }
            ++channel;
        }
        _exit(snd_ctl_elem_write(ctl, value) < 0 ? 4 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Whether the descriptor turns readable within the deadline.
inline bool ReadableWithin(int fd, int milliseconds)
{
    pollfd descriptor{fd, POLLIN, 0};
    return poll(&descriptor, 1, milliseconds) == 1 && (descriptor.revents & POLLIN);
}
