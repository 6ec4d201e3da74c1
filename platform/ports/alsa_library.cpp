/*
 * Defines, under alsa-lib's own names, the functions the ALSA access layer calls, and passes each
 * call to the real library, which is opened at run time on the first call that needs it. The
 * program therefore starts on a system without the library. One macro list gives the pointer
 * table, the symbol lookups and the forwarding functions, so a function added there gets all
 * three. The outcome of loading is a single constant object shared by all calls: either every
 * function is bound, or each call answers with a failure value. Card enumeration is written by
 * hand, so that a machine with no sound devices never loads the library.
 */
#include "platform/ports/alsa_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <type_traits>

namespace {

constexpr const char* kLibraryName = "libasound.so.2";
constexpr int kMaxCards = 32;  // alsa-lib's own limit

// Each function the ALSA access layer calls: its name, its parameters and
// how it passes them on.
// clang-format off
#define TARVIK_ALSA_FUNCTIONS(F)                                                                              \
    F(snd_card_get_longname, (int card, char** name), (card, name))                                           \
    F(snd_card_get_name, (int card, char** name), (card, name))                                               \
    F(snd_ctl_card_info, (snd_ctl_t* ctl, snd_ctl_card_info_t* info), (ctl, info))                            \
    F(snd_ctl_card_info_free, (snd_ctl_card_info_t* info), (info))                                            \
    F(snd_ctl_card_info_get_card, (const snd_ctl_card_info_t* info), (info))                                  \
    F(snd_ctl_card_info_get_driver, (const snd_ctl_card_info_t* info), (info))                                \
    F(snd_ctl_card_info_get_longname, (const snd_ctl_card_info_t* info), (info))                              \
    F(snd_ctl_card_info_get_mixername, (const snd_ctl_card_info_t* info), (info))                             \
    F(snd_ctl_card_info_get_name, (const snd_ctl_card_info_t* info), (info))                                  \
    F(snd_ctl_card_info_malloc, (snd_ctl_card_info_t** info), (info))                                         \
    F(snd_ctl_close, (snd_ctl_t* ctl), (ctl))                                                                 \
    F(snd_ctl_elem_id_free, (snd_ctl_elem_id_t* id), (id))                                                    \
    F(snd_ctl_elem_id_get_index, (const snd_ctl_elem_id_t* id), (id))                                         \
    F(snd_ctl_elem_id_get_name, (const snd_ctl_elem_id_t* id), (id))                                          \
    F(snd_ctl_elem_id_get_numid, (const snd_ctl_elem_id_t* id), (id))                                         \
    F(snd_ctl_elem_id_malloc, (snd_ctl_elem_id_t** id), (id))                                                 \
    F(snd_ctl_elem_info, (snd_ctl_t* ctl, snd_ctl_elem_info_t* info), (ctl, info))                            \
    F(snd_ctl_elem_info_free, (snd_ctl_elem_info_t* info), (info))                                            \
    F(snd_ctl_elem_info_get_count, (const snd_ctl_elem_info_t* info), (info))                                 \
    F(snd_ctl_elem_info_get_items, (const snd_ctl_elem_info_t* info), (info))                                 \
    F(snd_ctl_elem_info_get_max, (const snd_ctl_elem_info_t* info), (info))                                   \
    F(snd_ctl_elem_info_get_min, (const snd_ctl_elem_info_t* info), (info))                                   \
    F(snd_ctl_elem_info_get_type, (const snd_ctl_elem_info_t* info), (info))                                  \
    F(snd_ctl_elem_info_is_readable, (const snd_ctl_elem_info_t* info), (info))                               \
    F(snd_ctl_elem_info_is_writable, (const snd_ctl_elem_info_t* info), (info))                               \
    F(snd_ctl_elem_info_malloc, (snd_ctl_elem_info_t** info), (info))                                         \
    F(snd_ctl_elem_info_set_id, (snd_ctl_elem_info_t* info, const snd_ctl_elem_id_t* id), (info, id))         \
    F(snd_ctl_elem_list, (snd_ctl_t* ctl, snd_ctl_elem_list_t* list), (ctl, list))                            \
    F(snd_ctl_elem_list_alloc_space, (snd_ctl_elem_list_t* list, unsigned entries), (list, entries))          \
    F(snd_ctl_elem_list_free, (snd_ctl_elem_list_t* list), (list))                                            \
    F(snd_ctl_elem_list_free_space, (snd_ctl_elem_list_t* list), (list))                                      \
    F(snd_ctl_elem_list_get_count, (const snd_ctl_elem_list_t* list), (list))                                 \
    F(snd_ctl_elem_list_get_id, (const snd_ctl_elem_list_t* list, unsigned at, snd_ctl_elem_id_t* id),        \
      (list, at, id))                                                                                         \
    F(snd_ctl_elem_list_get_index, (const snd_ctl_elem_list_t* list, unsigned at), (list, at))                \
    F(snd_ctl_elem_list_get_interface, (const snd_ctl_elem_list_t* list, unsigned at), (list, at))            \
    F(snd_ctl_elem_list_get_name, (const snd_ctl_elem_list_t* list, unsigned at), (list, at))                 \
    F(snd_ctl_elem_list_get_used, (const snd_ctl_elem_list_t* list), (list))                                  \
    F(snd_ctl_elem_list_malloc, (snd_ctl_elem_list_t** list), (list))                                         \
    F(snd_ctl_elem_read, (snd_ctl_t* ctl, snd_ctl_elem_value_t* value), (ctl, value))                         \
    F(snd_ctl_elem_value_free, (snd_ctl_elem_value_t* value), (value))                                        \
    F(snd_ctl_elem_value_get_boolean, (const snd_ctl_elem_value_t* value, unsigned at), (value, at))          \
    F(snd_ctl_elem_value_get_enumerated, (const snd_ctl_elem_value_t* value, unsigned at), (value, at))       \
    F(snd_ctl_elem_value_get_integer, (const snd_ctl_elem_value_t* value, unsigned at), (value, at))          \
    F(snd_ctl_elem_value_malloc, (snd_ctl_elem_value_t** value), (value))                                     \
    F(snd_ctl_elem_value_set_boolean, (snd_ctl_elem_value_t* value, unsigned at, long v), (value, at, v))     \
    F(snd_ctl_elem_value_set_enumerated, (snd_ctl_elem_value_t* value, unsigned at, unsigned v),              \
      (value, at, v))                                                                                         \
    F(snd_ctl_elem_value_set_id, (snd_ctl_elem_value_t* value, const snd_ctl_elem_id_t* id), (value, id))     \
    F(snd_ctl_elem_value_set_integer, (snd_ctl_elem_value_t* value, unsigned at, long v), (value, at, v))     \
    F(snd_ctl_elem_write, (snd_ctl_t* ctl, snd_ctl_elem_value_t* value), (ctl, value))                        \
    F(snd_ctl_event_elem_get_mask, (const snd_ctl_event_t* event), (event))                                   \
    F(snd_ctl_event_elem_get_numid, (const snd_ctl_event_t* event), (event))                                  \
    F(snd_ctl_event_free, (snd_ctl_event_t* event), (event))                                                  \
    F(snd_ctl_event_get_type, (const snd_ctl_event_t* event), (event))                                        \
    F(snd_ctl_event_malloc, (snd_ctl_event_t** event), (event))                                               \
    F(snd_ctl_open, (snd_ctl_t** ctl, const char* name, int mode), (ctl, name, mode))                         \
    F(snd_ctl_poll_descriptors, (snd_ctl_t* ctl, struct pollfd* descriptors, unsigned space),                 \
      (ctl, descriptors, space))                                                                              \
    F(snd_ctl_read, (snd_ctl_t* ctl, snd_ctl_event_t* event), (ctl, event))                                   \
    F(snd_ctl_subscribe_events, (snd_ctl_t* ctl, int subscribe), (ctl, subscribe))                            \
    F(snd_ctl_type, (snd_ctl_t* ctl), (ctl))                                                                  \
    F(snd_lib_error_set_handler, (snd_lib_error_handler_t handler), (handler))                                \
    F(snd_strerror, (int error), (error))
// Those defined below by hand.
#define TARVIK_ALSA_OWN_FUNCTIONS(F) F(snd_card_next, (int* card), (card))
// clang-format on

struct Functions {
// The type comes from the declaration in alsa-lib's header, so a pointer cannot differ from the
// function it stands for. The leading :: names that global function and not the member being
// declared. Inside decltype nothing is evaluated, so this needs no symbol at link time.
#define TARVIK_ALSA_POINTER(name, parameters, arguments) decltype(&::name) name;
    TARVIK_ALSA_FUNCTIONS(TARVIK_ALSA_POINTER)
    TARVIK_ALSA_OWN_FUNCTIONS(TARVIK_ALSA_POINTER)
#undef TARVIK_ALSA_POINTER
};

// Test `loaded`, not a single pointer: when a lookup fails partway through the list, the functions
// before it are already filled in while `loaded` stays false.
struct Library {
    bool loaded = false;
    Functions functions{};
    // An array inside the object, so the text is copied along with it and lasts as long as the
    // static Library whose address snd_strerror's answer points into. Longer messages are cut to
    // 255 characters.
    char failure[256] = "";
};

// Function is deduced from the table's member, which gives dlsym's untyped pointer its right type.
// The buffer is taken as a reference to an array so that sizeof yields 256 and not the size of a
// pointer.
template <typename Function>
bool Bind(void* handle, const char* name, Function* function, char (&failure)[256])
{
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    // A library without snd_ctl_read, for example, gives "libasound.so.2 lacks snd_ctl_read".
    if (!*function) std::snprintf(failure, sizeof failure, "%s lacks %s", kLibraryName, name);
    return *function != nullptr;
}

// Global, as when a program links it: a plugin alsa-lib loads may take its
// symbols from the global scope. Never unloaded, as the plugins are not.
Library Load()
{
    // Starts with `loaded` false, so every early return below reports a failure without having to
    // set it.
    Library library;
    // RTLD_NOW resolves the library's own undefined functions here, so a broken dependency shows
    // as a failed load with a reason and not as a crash in some later call.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        // dlerror clears its message when read and may reuse its buffer, so it is called once and
        // the text copied. It may also return null; the library's name then serves as the reason.
        const char* error = dlerror();
        std::snprintf(library.failure, sizeof library.failure, "%s", error ? error : kLibraryName);
        return library;
    }
// Expands to one lookup per listed function. The first one missing ends Load with its name in
// `failure`, so the library is used whole or not at all.
#define TARVIK_ALSA_BIND(name, parameters, arguments) \
    if (!Bind(handle, #name, &library.functions.name, library.failure)) return library;
    TARVIK_ALSA_FUNCTIONS(TARVIK_ALSA_BIND)
    TARVIK_ALSA_OWN_FUNCTIONS(TARVIK_ALSA_BIND)
#undef TARVIK_ALSA_BIND
    library.loaded = true;
    return library;
}

const Library& Loaded()
{
    // Initialised once, even when several threads make the first call together; the others wait
    // for it. A failure is kept as well: a library installed later is not noticed until the
    // process restarts.
    static const Library library = Load();
    return library;
}

template <typename Function>
struct ResultOf;
// Takes the return type out of a function pointer type: int (*)(snd_ctl_t*) gives int. The general
// template has no body, so any other type fails to compile.
template <typename Result, typename... Parameters>
struct ResultOf<Result (*)(Parameters...)> {
    using Type = Result;
};

// What a call answers without the library: the reason for a text (only
// snd_strerror is reached), an error for a status, else nothing made.
template <typename Result>
Result Unloaded(const Library& library)
{
    // Without the library, snd_ctl_open returns -ELIBACC and leaves its out parameter untouched;
    // snd_strerror then gives the load failure whatever number it is passed. Result() is null for
    // a pointer, 0 for a number and nothing for void, so the free functions do nothing.
    if constexpr (std::is_same_v<Result, const char*>)
        return library.failure;
    else if constexpr (std::is_same_v<Result, int>)
        return -ELIBACC;
    else
        return Result();
}

// Whether alsa-lib could find a card at all: it looks for each card's control
// device, or the device that loads the card's module. Where neither is, the
// kernel has no card for it and the library need not be loaded to say so.
bool AnyCardDevice()
{
    // F_OK asks only whether the path exists. A card the user has no permission to open still
    // counts, and the library gets to report the error.
    if (access("/dev/snd", F_OK) == 0) return true;
    char path[32];
    for (int card = 0; card < kMaxCards; ++card) {
        std::snprintf(path, sizeof path, "/dev/aloadC%d", card);
        if (access(path, F_OK) == 0) return true;
    }
    return false;
}

}  // namespace

// Hidden, so that alsa-lib and its plugins, where a test links the library
// too, never call these instead of their own.
#define TARVIK_ALSA_FORWARD(name, parameters, arguments)                                      \
    __attribute__((visibility("hidden"))) ResultOf<decltype(&::name)>::Type name parameters   \
    {                                                                                         \
        const Library& library = Loaded();                                                    \
        using Result = ResultOf<decltype(&::name)>::Type;                                     \
        return library.loaded ? library.functions.name arguments : Unloaded<Result>(library); \
    }
// dlsym searched the opened library's handle, so each pointer leads to alsa-lib's function and not
// back to the forwarder of the same name.
TARVIK_ALSA_FUNCTIONS(TARVIK_ALSA_FORWARD)
#undef TARVIK_ALSA_FORWARD

__attribute__((visibility("hidden"))) int snd_card_next(int* card)
{
    // A negative number asks for the first card, and only then are the devices probed; a caller
    // already holding a card number goes straight on. The probe is repeated for each new
    // enumeration, so a device that appears later is found. Success with -1 is alsa-lib's own
    // answer for no more cards: a caller's loop simply ends, where a missing library would have
    // given it -ELIBACC.
    if (card && *card < 0 && !AnyCardDevice()) {
        *card = -1;  // no card
        return 0;
    }
    // The pointer is bound through the second macro list, which fills the table but generates no
    // forwarder; listing the name in the first as well would define this function twice.
    const Library& library = Loaded();
    return library.loaded ? library.functions.snd_card_next(card) : Unloaded<int>(library);
}
