#pragma once

// The main window on real widgets (offscreen), its notifications going to the
// channel strips, the codec on the recording port backend.

#include <gtest/gtest.h>

#include <QtCore/Qt>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ports/recorded.h"
#include "platform/window/pm.h"

class QWidget;

constexpr std::uint32_t kBasePort = 0x534;
constexpr std::int32_t kLockRate = 50;

// One CodecWrite as it reached the ports: index, then data.
struct RegisterWrite {
    std::uint8_t reg;
    std::uint8_t value;
    bool operator==(const RegisterWrite&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RegisterWrite& write);

// RegisterShadow's byte, as a number.
int Shadow(std::uint8_t reg);

// The codec writes recorded since the last ClearRecordedPortOperations.
std::vector<RegisterWrite> CodecWrites();

// A WM_CONTROL that reached the main window, with the arm position of the
// slider chosen by TrackArmOf at that moment.
struct Notification {
    USHORT id;
    USHORT code;
    LONG trackedArm;
};
extern std::vector<Notification> Notifications;
extern ULONG TrackArmOf;
// Off: notifications are recorded but not handled.
extern bool ForwardNotifications;

QWidget* Widget(ULONG id);

// What a user does to a control: a key pressed `times` times, or a mouse click.
constexpr Qt::Key kClick = Qt::Key_unknown;
struct UserStep {
    ULONG id;
    Qt::Key key = kClick;
    int times = 1;
};
void Perform(const std::vector<UserStep>& steps);
void ClickBox(ULONG id);
// Drags the slider's arm from where it is to the bottom in small moves.
void DragSliderToBottom(ULONG id);

// What a control shows: slider arm, check state or selected item.
struct Shown {
    ULONG id;
    LONG state;
};
LONG ShownState(ULONG id);
void ExpectShown(const std::vector<Shown>& expected);

void ClearRecords();

// Names the rows of a table of cases after their `name`.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row)
{
    return row.param.name;
}

// ... and prints them so. In the unnamed namespace, where the tests keep their
// case types: gtest finds it by argument-dependent lookup.
namespace {
template <typename Case>
requires requires(const Case& row) { row.name; }
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }
}  // namespace

// A fresh main window: registers and flags 0, base port and lock rate set,
// controls enabled, records cleared. Its source lists are still empty.
class FreshPanelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// The same after the start-up sequence's FillSourceLists and RefreshAllChannels.
class PanelTest : public FreshPanelTest {
protected:
    void SetUp() override;
};
