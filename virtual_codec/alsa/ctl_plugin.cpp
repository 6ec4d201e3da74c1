// An alsa-lib control plugin (type tarvik_virtual): the kernel driver's
// mixer controls over the virtual codec, so that any ALSA mixer drives the
// virtual chip as it would drive the real one through its driver, and
// Tarvik's ALSA access is tested on a machine without a card.
//
//   ctl.tarvik {
//       type tarvik_virtual
//       model cmi8330       # optional: as snd-cs4231 takes QEMU's chip (no Line, no Mono)
//       driver FILE         # optional, before model: another driver, as FILE describes it
//   }                       # (virtual_codec/alsa/drivers/*.driver)

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "virtual_codec/alsa/wss_driver.h"

namespace {

// One open control handle: the structure alsa-lib works with and the driver behind it. The
// callbacks get only the ext pointer and come back here through private_data, so both parts must
// live until Close.
struct Plugin {
    snd_ctl_ext_t ext{};
    WssDriver driver;
};

Plugin& Of(snd_ctl_ext_t* ext) { return *static_cast<Plugin*>(ext->private_data); }
// A key is the control's zero-based position in the driver's list, as FindElem returns it.
const WssControl& ControlOf(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key) { return Of(ext).driver.Control(int(key)); }

int ControlCount(snd_ctl_ext_t* ext) { return Of(ext).driver.ControlCount(); }

// alsa-lib calls this as the handle closes. ext is a member of the deleted object, so nothing may
// use it afterwards.
void Close(snd_ctl_ext_t* ext) { delete &Of(ext); }

int ElemCount(snd_ctl_ext_t* ext) { return ControlCount(ext); }

int ElemList(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id)
{
    if (offset >= unsigned(ControlCount(ext))) return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, ControlOf(ext, offset).name.c_str());
    snd_ctl_elem_id_set_index(id, ControlOf(ext, offset).index);
    return 0;
}

snd_ctl_ext_key_t FindElem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    const int count = ControlCount(ext);
    // A numid counts from one and zero means unset: with 10 controls, numid 10 gives key 9 and 11
    // is not found. Without a numid, interface, name and index must all match.
    if (const unsigned numid = snd_ctl_elem_id_get_numid(id); numid != 0)
        return numid <= unsigned(count) ? numid - 1 : SND_CTL_EXT_KEY_NOT_FOUND;
    if (snd_ctl_elem_id_get_interface(id) != SND_CTL_ELEM_IFACE_MIXER) return SND_CTL_EXT_KEY_NOT_FOUND;
    for (int c = 0; c < count; ++c)
        if (ControlOf(ext, c).name == snd_ctl_elem_id_get_name(id) &&
            snd_ctl_elem_id_get_index(id) == ControlOf(ext, c).index)
            return c;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

int GetAttribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* access, unsigned int* count)
{
    // The item list is tested first, so an enumeration of two items whose mask is 1 is not taken
    // for a switch. Without items, mask 1 is a boolean and mask 31 an integer.
    const WssControl& control = ControlOf(ext, key);
    *type = !control.items.empty() ? SND_CTL_ELEM_TYPE_ENUMERATED
            : control.mask == 1    ? SND_CTL_ELEM_TYPE_BOOLEAN
                                   : SND_CTL_ELEM_TYPE_INTEGER;
    *access = SND_CTL_EXT_ACCESS_READWRITE;
    // A zero step marks a control without a dB scale. The callback flag makes alsa-lib call Tlv
    // instead of reading a fixed table through a pointer.
    if (control.db.step != 0) *access |= SND_CTL_EXT_ACCESS_TLV_READ | SND_CTL_EXT_ACCESS_TLV_CALLBACK;
    *count = unsigned(control.channels);
    return 0;
}

// The mask doubles as the maximum, so a mask of 31 gives the range 0 to 31. A step of 0 tells ALSA
// that no fixed step applies.
int GetIntegerInfo(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* min, long* max, long* step)
{
    *min = 0;
    *max = ControlOf(ext, key).mask;
    *step = 0;
    return 0;
}

int GetEnumeratedInfo(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    *items = unsigned(ControlOf(ext, key).items.size());
    return 0;
}

int GetEnumeratedName(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int item, char* name, size_t size)
{
    const std::vector<std::string>& items = ControlOf(ext, key).items;
    if (item >= items.size()) return -EINVAL;
    std::snprintf(name, size, "%s", items[item].c_str());
    return 0;
}

int ReadInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) { return Of(ext).driver.Get(int(key), value); }

int WriteInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value) { return Of(ext).driver.Put(int(key), value); }

int ReadEnumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    // The driver exchanges long values and alsa-lib's enumerations are unsigned, hence the detour.
    // Two slots limit an enumerated control to two channels, and the zeros keep items defined if
    // Get fails without writing.
    long values[2] = {};
    const int status = Of(ext).driver.Get(int(key), values);
    for (int c = 0; c < ControlOf(ext, key).channels; ++c) items[c] = unsigned(values[c]);
    return status;
}

int WriteEnumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    long values[2] = {};
    for (int c = 0; c < ControlOf(ext, key).channels; ++c) values[c] = long(items[c]);
    return Of(ext).driver.Put(int(key), values);
}

void SubscribeEvents(snd_ctl_ext_t* ext, int subscribe)
{
    // Unsubscribing leaves the driver as it is; ReadEvent then holds events back by checking
    // ext->subscribed.
    if (subscribe) Of(ext).driver.Subscribe();
}

int ReadEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* mask)
{
    if (!ext->subscribed) return -EAGAIN;
    const int control = Of(ext).driver.NextChangedControl();
    // A negative result goes to alsa-lib unchanged and ends the reading; otherwise one event is
    // returned for each call.
    if (control < 0) return control;
    // The numid must agree with FindElem's counting: control 3 is announced as numid 4, which
    // FindElem turns back into key 3.
    snd_ctl_elem_id_set_numid(id, unsigned(control) + 1);
    ElemList(ext, unsigned(control), id);
    *mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

// The driver's dB scales (TLV_DB_SCALE_ITEM: min and step in 0.01 dB, no mute).
int Tlv(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int operation, unsigned int, unsigned int* tlv, unsigned int size)
{
    const DbScale& db = ControlOf(ext, key).db;
    if (operation != 0) return -ENXIO;  // read only
    // The answer takes four words: type, length and two of payload. The length in tlv[1] counts
    // the payload alone, 8 bytes of the 16.
    if (size < 4 * sizeof(unsigned int)) return -ENOMEM;
    tlv[0] = SND_CTL_TLVT_DB_SCALE;
    tlv[1] = 2 * sizeof(unsigned int);
    // The cast keeps the bits of a negative minimum: -9450, which is -94.50 dB, travels as
    // 4294957846 and the reader takes it as signed again.
    tlv[2] = static_cast<unsigned int>(db.min);
    tlv[3] = static_cast<unsigned int>(db.step);
    return 0;
}

// One constant table serves every handle, because ext.callback keeps its address. Callbacks not
// set here stay null from the initialisation.
const snd_ctl_ext_callback_t Callbacks = [] {
    snd_ctl_ext_callback_t callbacks{};
    callbacks.close = Close;
    callbacks.elem_count = ElemCount;
    callbacks.elem_list = ElemList;
    callbacks.find_elem = FindElem;
    callbacks.get_attribute = GetAttribute;
    callbacks.get_integer_info = GetIntegerInfo;
    callbacks.get_enumerated_info = GetEnumeratedInfo;
    callbacks.get_enumerated_name = GetEnumeratedName;
    callbacks.read_integer = ReadInteger;
    callbacks.read_enumerated = ReadEnumerated;
    callbacks.write_integer = WriteInteger;
    callbacks.write_enumerated = WriteEnumerated;
    callbacks.subscribe_events = SubscribeEvents;
    callbacks.read_event = ReadEvent;
    return callbacks;
}();

// The configuration's fields besides the ones every definition has: the
// driver, from `driver FILE` where given, else from `model`.
int ReadConfig(snd_config_t* conf, WssDescription* description)
{
    std::string file;
    WssModel model = WssModel::Cs4231a;
    snd_config_iterator_t at, next;
    snd_config_for_each(at, next, conf)
    {
        snd_config_t* entry = snd_config_iterator_entry(at);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0) continue;
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) continue;
        const char* value = nullptr;
        // An empty file name fails this test and falls through to the error below, as an unknown
        // field does.
        if (std::strcmp(id, "driver") == 0 && snd_config_get_string(entry, &value) == 0 && *value) {
            file = value;
            continue;
        }
        if (std::strcmp(id, "model") == 0 && snd_config_get_string(entry, &value) == 0) {
            if (std::strcmp(value, "cs4231a") == 0) {
                model = WssModel::Cs4231a;
                continue;
            }
            if (std::strcmp(value, "cmi8330") == 0) {
                model = WssModel::Cmi8330;
                continue;
            }
        }
        SNDERR(
            "tarvik_virtual: unknown field %s, a model other than cs4231a and cmi8330, or a driver that is no file "
            "name",
            id);
        return -EINVAL;
    }
    // The choice waits for the end of the loop, so a driver file wins over the model wherever the
    // two stand. A wrong model is refused even beside a file.
    if (file.empty()) {
        *description = BuiltInDriver(model);
        return 0;
    }
    std::string error;
    if (!ReadDriverDescription(file, description, &error)) {
        SNDERR("tarvik_virtual: %s", error.c_str());
        return -EINVAL;
    }
    return 0;
}

// snprintf cuts a long text to the fixed array and still terminates it.
void CopyName(char* to, std::size_t size, const std::string& text) { std::snprintf(to, size, "%s", text.c_str()); }

}  // namespace

extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(tarvik_virtual)
{
    (void)root;
    Plugin* plugin = new (std::nothrow) Plugin;
    if (!plugin) return -ENOMEM;
    WssDescription description;
    int status = ReadConfig(conf, &description);
    std::string error;
    // Open runs only after a good configuration, and its message is printed here because
    // ReadConfig has already reported its own failures.
    if (status == 0 && (status = plugin->driver.Open(std::move(description), &error)) != 0)
        SNDERR("tarvik_virtual: %s", error.c_str());
    if (status != 0) {
        delete plugin;
        return status;
    }
    snd_ctl_ext_t& ext = plugin->ext;
    // The local description was moved into Open, so the names are read back from the driver.
    const WssDescription& driver = plugin->driver.Description();
    char base[16];
    std::snprintf(base, sizeof base, "0x%x", plugin->driver.Base());
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    CopyName(ext.id, sizeof ext.id, "TarvikVirtual");
    CopyName(ext.driver, sizeof ext.driver, driver.id);
    CopyName(ext.name, sizeof ext.name, driver.shortName);
    CopyName(ext.longname, sizeof ext.longname,
             driver.longName.empty() ? driver.chip + " at " + base + " (Tarvik's virtual codec)" : driver.longName);
    CopyName(ext.mixername, sizeof ext.mixername, driver.chip);
    // Programs poll this descriptor to learn when to read events, which brings them to ReadEvent.
    ext.poll_fd = plugin->driver.EventDescriptor();
    ext.callback = &Callbacks;
    ext.private_data = plugin;
    ext.tlv.c = Tlv;
    status = snd_ctl_ext_create(&ext, name, mode);
    // Without a handle alsa-lib will not call Close, so the plugin is deleted here. After success
    // the handle owns it and Close deletes it.
    if (status < 0) {
        delete plugin;
        return status;
    }
    *handlep = ext.handle;
    return 0;
}

// The version mark alsa-lib looks for beside the entry.
extern "C" {
SND_CTL_PLUGIN_SYMBOL(tarvik_virtual)
}
