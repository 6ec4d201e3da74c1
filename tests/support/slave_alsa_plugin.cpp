// An alsa-lib control plugin for tests (type tarvik_test_slave): the
// controls of another control device, passed on one by one, with a plugin's
// faults on top. Named by its library's path in the test's configuration:
//
//   ctl_type.tarvik_test_slave { lib "PATH" }
//   ctl.slow  { type tarvik_test_slave slave "tarvik" delay 2000 }
//   ctl.flood { type tarvik_test_slave slave "tarvik" flood true }
//
// delay: milliseconds every read, write and event read of a control takes
// (opening and listing stay quick); flood: the descriptor stays readable and
// every event read gives a value event of the first control. The test that
// loads it reaches the two knobs and a count of event reads through the
// extern "C" calls at the end.

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace {

// Shared by every device this library opens, unlike flood, so opening one without a delay entry
// keeps the delay last set.
std::atomic<long> DelayMs{0};
// Counts calls of ReadEvent, those that find no event included. It's never set back, so a test
// compares two readings.
std::atomic<long> EventReads{0};

// One per open handle, owning all it points to. A control's key is its position in ids and its
// numid is that position plus one, so ids must not change order after opening. The value, info and
// event buffers are reused by each callback, so callbacks on one handle must not overlap.
struct Plugin {
    snd_ctl_ext_t ext{};
    snd_ctl_t* slave = nullptr;
    std::vector<snd_ctl_elem_id_t*> ids;
    bool flood = false;
    int floodFd = -1;
    snd_ctl_elem_value_t* value = nullptr;
    snd_ctl_elem_info_t* info = nullptr;
    snd_ctl_event_t* event = nullptr;
};

Plugin& Of(snd_ctl_ext_t* ext) { return *static_cast<Plugin*>(ext->private_data); }

void Stall() { std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs.load())); }

// Takes a half-built plugin too: pointers not yet filled are null and floodFd starts at -1.
// Without flood the polled descriptor is the slave's own and goes with snd_ctl_close.
void Free(Plugin* plugin)
{
    for (snd_ctl_elem_id_t* id : plugin->ids) snd_ctl_elem_id_free(id);
    if (plugin->value) snd_ctl_elem_value_free(plugin->value);
    if (plugin->info) snd_ctl_elem_info_free(plugin->info);
    if (plugin->event) snd_ctl_event_free(plugin->event);
    if (plugin->slave) snd_ctl_close(plugin->slave);
    if (plugin->floodFd >= 0) close(plugin->floodFd);
    delete plugin;
}

// The ext passed in lies inside the Plugin, so it's gone as well once this returns.
void Close(snd_ctl_ext_t* ext) { Free(&Of(ext)); }

int ElemCount(snd_ctl_ext_t* ext) { return static_cast<int>(Of(ext).ids.size()); }

// The offset isn't checked here; it has to be below ElemCount.
int ElemList(snd_ctl_ext_t* ext, unsigned int offset, snd_ctl_elem_id_t* id)
{
    snd_ctl_elem_id_copy(id, Of(ext).ids[offset]);
    snd_ctl_elem_id_set_numid(id, 0);
    return 0;
}

// A non-zero numid decides alone: with three controls, numid 3 gives key 2 and numid 4 is not
// found. With numid 0 the first control of the same name and index is taken.
snd_ctl_ext_key_t FindElem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    const std::vector<snd_ctl_elem_id_t*>& ids = Of(ext).ids;
    if (const unsigned numid = snd_ctl_elem_id_get_numid(id); numid != 0)
        return numid <= ids.size() ? numid - 1 : SND_CTL_EXT_KEY_NOT_FOUND;
    for (std::size_t at = 0; at < ids.size(); ++at)
        if (std::strcmp(snd_ctl_elem_id_get_name(id), snd_ctl_elem_id_get_name(ids[at])) == 0 &&
            snd_ctl_elem_id_get_index(id) == snd_ctl_elem_id_get_index(ids[at]))
            return at;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

// Asks the slave afresh each time. The result sits in the shared plugin.info, so it holds only
// until the next call, and null means that the slave refused. The key must come from FindElem, as
// it indexes ids unchecked.
snd_ctl_elem_info_t* InfoOf(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key)
{
    Plugin& plugin = Of(ext);
    snd_ctl_elem_info_set_id(plugin.info, plugin.ids[key]);
    return snd_ctl_elem_info(plugin.slave, plugin.info) == 0 ? plugin.info : nullptr;
}

// Each control is reported as readable and writable, whatever the slave says of it; refusing a
// write is left to the slave.
int GetAttribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* access, unsigned int* count)
{
    snd_ctl_elem_info_t* info = InfoOf(ext, key);
    if (!info) return -EIO;
    *type = snd_ctl_elem_info_get_type(info);
    *access = SND_CTL_EXT_ACCESS_READWRITE;
    *count = snd_ctl_elem_info_get_count(info);
    return 0;
}

int GetIntegerInfo(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* min, long* max, long* step)
{
    snd_ctl_elem_info_t* info = InfoOf(ext, key);
    if (!info) return -EIO;
    *min = snd_ctl_elem_info_get_min(info);
    *max = snd_ctl_elem_info_get_max(info);
    *step = snd_ctl_elem_info_get_step(info);
    return 0;
}

int GetEnumeratedInfo(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    snd_ctl_elem_info_t* info = InfoOf(ext, key);
    if (!info) return -EIO;
    *items = snd_ctl_elem_info_get_items(info);
    return 0;
}

int GetEnumeratedName(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int item, char* name, size_t size)
{
    snd_ctl_elem_info_t* info = InfoOf(ext, key);
    if (!info) return -EIO;
    // The slave names one item per request, so the item number is set in the info already fetched
    // and the slave is asked a second time.
    snd_ctl_elem_info_set_item(info, item);
    if (snd_ctl_elem_info(Of(ext).slave, info) < 0) return -EIO;
    std::snprintf(name, size, "%s", snd_ctl_elem_info_get_item_name(info));
    return 0;
}

// Reads the control's values from the slave into plugin.value.
int ReadSlave(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key)
{
    // The writers read through here first, so a write waits the delay once, not twice.
    Stall();
    Plugin& plugin = Of(ext);
    snd_ctl_elem_value_set_id(plugin.value, plugin.ids[key]);
    return snd_ctl_elem_read(plugin.slave, plugin.value);
}

// Gives zero when the slave refuses, so the copying loops then do nothing. It runs at each turn of
// those loops and touches plugin.info only, which leaves the values in plugin.value alone.
unsigned Count(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key)
{
    snd_ctl_elem_info_t* info = InfoOf(ext, key);
    return info ? snd_ctl_elem_info_get_count(info) : 0;
}

// alsa-lib sends boolean controls through the integer callbacks too.
int ReadInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* values)
{
    if (const int status = ReadSlave(ext, key); status < 0) return status;
    for (unsigned c = 0; c < Count(ext, key); ++c) values[c] = snd_ctl_elem_value_get_integer(Of(ext).value, c);
    return 0;
}

int ReadEnumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    if (const int status = ReadSlave(ext, key); status < 0) return status;
    for (unsigned c = 0; c < Count(ext, key); ++c) items[c] = snd_ctl_elem_value_get_enumerated(Of(ext).value, c);
    return 0;
}

// Reading first gives plugin.value the control's id and present values, and the loop then replaces
// the channels. The slave's write status is passed on as it is: negative for an error, positive
// for a changed value.
int WriteInteger(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* values)
{
    if (const int status = ReadSlave(ext, key); status < 0) return status;
    Plugin& plugin = Of(ext);
    for (unsigned c = 0; c < Count(ext, key); ++c) snd_ctl_elem_value_set_integer(plugin.value, c, values[c]);
    return snd_ctl_elem_write(plugin.slave, plugin.value);
}

int WriteEnumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    if (const int status = ReadSlave(ext, key); status < 0) return status;
    Plugin& plugin = Of(ext);
    for (unsigned c = 0; c < Count(ext, key); ++c) snd_ctl_elem_value_set_enumerated(plugin.value, c, items[c]);
    return snd_ctl_elem_write(plugin.slave, plugin.value);
}

void SubscribeEvents(snd_ctl_ext_t* ext, int subscribe) { snd_ctl_subscribe_events(Of(ext).slave, subscribe); }

// Returns 1 with id and mask filled, or a negative status, -EAGAIN when nothing is waiting. The
// count goes up before the delay, so a test can see a read that is still stalled.
int ReadEvent(snd_ctl_ext_t* ext, snd_ctl_elem_id_t* id, unsigned int* mask)
{
    ++EventReads;
    Stall();
    Plugin& plugin = Of(ext);
    // The slave isn't consulted here, so its own events stay unread. ids[0] exists because
    // ListSlave turns down a slave without controls.
    if (plugin.flood) {
        snd_ctl_elem_id_copy(id, plugin.ids[0]);
        snd_ctl_elem_id_set_numid(id, 1);
        *mask = SND_CTL_EVENT_MASK_VALUE;
        return 1;
    }
    for (;;) {
        const int status = snd_ctl_read(plugin.slave, plugin.event);
        // Zero means no event from the slave, but the caller is told so by -EAGAIN.
        if (status <= 0) return status == 0 ? -EAGAIN : status;
        if (snd_ctl_event_get_type(plugin.event) != SND_CTL_EVENT_ELEM) continue;
        snd_ctl_elem_id_t* seen = nullptr;
        snd_ctl_elem_id_alloca(&seen);
        snd_ctl_event_elem_get_id(plugin.event, seen);
        const snd_ctl_ext_key_t key = FindElem(ext, seen);
        // An event for a control that wasn't listed at opening has no key to report, so the next
        // one is read instead.
        if (key == SND_CTL_EXT_KEY_NOT_FOUND) continue;
        snd_ctl_elem_id_copy(id, plugin.ids[key]);
        // Key 4 goes out as numid 5, which FindElem turns back into key 4.
        snd_ctl_elem_id_set_numid(id, static_cast<unsigned>(key) + 1);
        *mask = snd_ctl_event_elem_get_mask(plugin.event);
        return 1;
    }
}

// Handles keep a pointer to this table, so it has to be static. Slots not set here, such as those
// for 64-bit integers and bytes, stay null.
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

// Lists in two passes: with no space yet, the first call yields only the count, say 12; space for
// 12 is then allocated and the second call fills it. The loop runs to the number used, not the
// count, as controls may vanish in between. An empty list counts as failure.
bool ListSlave(Plugin& plugin)
{
    snd_ctl_elem_list_t* list = nullptr;
    if (snd_ctl_elem_list_malloc(&list) < 0) return false;
    bool listed = snd_ctl_elem_list(plugin.slave, list) == 0 &&
                  snd_ctl_elem_list_alloc_space(list, snd_ctl_elem_list_get_count(list)) == 0 &&
                  snd_ctl_elem_list(plugin.slave, list) == 0;
    for (unsigned at = 0; listed && at < snd_ctl_elem_list_get_used(list); ++at) {
        snd_ctl_elem_id_t* id = nullptr;
        if (snd_ctl_elem_id_malloc(&id) < 0) {
            listed = false;
            break;
        }
        snd_ctl_elem_list_get_id(list, at, id);
        // From here the plugin owns the id, so Free releases those gathered before a later
        // failure.
        plugin.ids.push_back(id);
    }
    snd_ctl_elem_list_free_space(list);
    snd_ctl_elem_list_free(list);
    return listed && !plugin.ids.empty();
}

}  // namespace

// The macro supplies the parameters handlep, name, root, conf and mode. Entries with other names,
// such as type, are passed over.
extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(tarvik_test_slave)
{
    (void)root;
    const char* slave = nullptr;
    bool flood = false;
    snd_config_iterator_t at, next;
    snd_config_for_each(at, next, conf)
    {
        snd_config_t* entry = snd_config_iterator_entry(at);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0) continue;
        long number = 0;
        // The string belongs to the configuration and is used only during this call. An entry that
        // isn't a string leaves slave null, which ends in -EINVAL below.
        if (std::strcmp(id, "slave") == 0) snd_config_get_string(entry, &slave);
        if (std::strcmp(id, "delay") == 0 && snd_config_get_integer(entry, &number) == 0) DelayMs = number;
        if (std::strcmp(id, "flood") == 0) flood = snd_config_get_bool(entry) > 0;
    }
    if (!slave) return -EINVAL;
    Plugin* plugin = new (std::nothrow) Plugin;
    if (!plugin) return -ENOMEM;
    plugin->flood = flood;
    snd_ctl_card_info_t* card = nullptr;
    // The slave is opened non-blocking so that ReadEvent's loop gets -EAGAIN from an empty queue
    // instead of waiting. The chain stops at its first failure, whatever it was, and reports
    // -ENODEV.
    if (snd_ctl_open(&plugin->slave, slave, SND_CTL_NONBLOCK) < 0 || snd_ctl_elem_value_malloc(&plugin->value) < 0 ||
        snd_ctl_elem_info_malloc(&plugin->info) < 0 || snd_ctl_event_malloc(&plugin->event) < 0 ||
        snd_ctl_card_info_malloc(&card) < 0 || snd_ctl_card_info(plugin->slave, card) < 0 || !ListSlave(*plugin)) {
        if (card) snd_ctl_card_info_free(card);
        Free(plugin);
        return -ENODEV;
    }
    snd_ctl_ext_t& ext = plugin->ext;
    ext.version = SND_CTL_EXT_VERSION;
    ext.card_idx = 0;
    // Copies the slave's card details, cut to each field's size, so they outlive the card info
    // freed below.
    std::snprintf(ext.id, sizeof ext.id, "%s", snd_ctl_card_info_get_id(card));
    std::snprintf(ext.driver, sizeof ext.driver, "%s", snd_ctl_card_info_get_driver(card));
    std::snprintf(ext.name, sizeof ext.name, "%s", snd_ctl_card_info_get_name(card));
    std::snprintf(ext.longname, sizeof ext.longname, "%s", snd_ctl_card_info_get_longname(card));
    std::snprintf(ext.mixername, sizeof ext.mixername, "%s", snd_ctl_card_info_get_mixername(card));
    snd_ctl_card_info_free(card);
    if (flood) {
        plugin->floodFd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);  // never read: always readable
        // Only the eventfd is polled in flood mode; the slave's descriptor goes unwatched.
        ext.poll_fd = plugin->floodFd;
    } else {
        pollfd descriptor{};
        snd_ctl_poll_descriptors(plugin->slave, &descriptor, 1);
        ext.poll_fd = descriptor.fd;
    }
    ext.callback = &Callbacks;
    // Of() finds the Plugin through this pointer, so it has to be set before the handle can call
    // back.
    ext.private_data = plugin;
    // On failure the plugin is still ours to free. On success it belongs to the handle, and Close
    // frees it.
    if (const int status = snd_ctl_ext_create(&ext, name, mode); status < 0) {
        Free(plugin);
        return status;
    }
    *handlep = ext.handle;
    return 0;
}

extern "C" {
// Exports the version symbol that alsa-lib looks for when it loads the library.
SND_CTL_PLUGIN_SYMBOL(tarvik_test_slave)

// For the test that loads it.
void tarvik_test_slave_set_delay(long milliseconds) { DelayMs = milliseconds; }
long tarvik_test_slave_event_reads() { return EventReads; }
}
