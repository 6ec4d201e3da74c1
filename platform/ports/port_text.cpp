/*
 * Passes texts through one process-wide, replaceable function pointer.
 */
#include "platform/ports/port_text.h"

#include <atomic>

namespace {

std::atomic<PortTextTranslator> Translator{nullptr};

}  // namespace

void TranslatePortTexts(PortTextTranslator translator) { Translator.store(translator); }

const char* PortText(const char* text)
{
    // Loaded once, so the null check and the call use the same pointer.
    const PortTextTranslator translator = Translator.load();
    return translator ? translator(text) : text;
}
