#pragma once

// What /proc and /sys show of sound cards, in a scratch folder that
// TARVIK_SYSTEM_ROOT points the ALSA access layer at: /proc/asound/cards,
// the module bound to each card, module parameters and PnP resources.

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/codec_support.h"

class SystemFixture {
public:
    explicit SystemFixture(const std::string& root) : root_(root), env_("TARVIK_SYSTEM_ROOT", root) {}

    // A card as /proc/asound/cards lists it (its driver id, short and long
    // names), bound to `module` ("snd_cs4231") through its driver `driver`
    // ("cs4231"); no module: a card without a device.
    void AddCard(int number, const std::string& id, const std::string& shortName, const std::string& longName,
                 const std::string& module = "", const std::string& driver = "")
    {
        std::filesystem::create_directories(root_ + "/proc/asound");
        std::ofstream(root_ + "/proc/asound/cards", std::ios::app)
            << (number < 10 ? " " : "") << number << " [Card" << number << "         ]: " << id << " - " << shortName
            << "\n"
            << "                      " << longName << "\n";
        if (module.empty()) return;
        const std::string drivers = root_ + "/sys/bus/isa/drivers/" + driver;
        std::filesystem::create_directories(drivers);
        std::filesystem::create_directories(root_ + "/sys/module/" + module);
        std::error_code ignored;
        std::filesystem::create_directory_symlink(root_ + "/sys/module/" + module, drivers + "/module", ignored);
        const std::string device = CardDevice(number);
        std::filesystem::create_directories(device);
        std::filesystem::create_directory_symlink(drivers, device + "/driver");
        const std::string sound = root_ + "/sys/class/sound/card" + std::to_string(number);
        std::filesystem::create_directories(sound);
        std::filesystem::create_directory_symlink(device, sound + "/device");
    }
    void SetParameter(const std::string& module, const std::string& name, const std::string& value)
    {
        std::filesystem::create_directories(root_ + "/sys/module/" + module + "/parameters");
        std::ofstream(root_ + "/sys/module/" + module + "/parameters/" + name) << value << "\n";
    }
    // The card's PnP device's resources, as the kernel writes them.
    void SetResources(int number, const std::string& text) { std::ofstream(CardDevice(number) + "/resources") << text; }

private:
    std::string CardDevice(int number) const
    {
        return root_ + "/sys/devices/pnp0/00:0" + std::to_string(number) + "/card" + std::to_string(number);
    }

    std::string root_;
    ScopedEnv env_;
};
