#pragma once
// The texts assistive technology reads for what draws no words of its own (the verification picture, the
// update's progress, the retry dialog, the lobby window's picture buttons): elements of the description
// files like every other text, with built-in words where a file lacks them.

#include <string>
#include <string_view>
#include <vector>

namespace xml {
class CXMLDoc;
}

namespace ui {

enum class Spoken {
    // In the login texts, below root/<code>/.
    Picture,
    PictureHelp,
    LoginProgress,
    RetryDialog,
    // In a lobby text file, below root/.
    LcLobbyButton,
    P2PLobbyButton,
    LobbyProgress,
};

struct SpokenKey {
    Spoken what;
    std::u16string_view element;
    bool loginTexts; // below root/<code>/ of the login texts; else below root/ of a lobby text file
    std::u16string_view english;
    std::u16string_view chinese; // for the code "chs"
};

const std::vector<SpokenKey>& SpokenKeys();
const SpokenKey& KeyOf(Spoken what);

// The content of the element for `what`, read from `texts` in the language `code`; the built-in words of
// that language (English unless the code is "chs") when the element is missing or empty.
std::u16string SpokenText(xml::CXMLDoc& texts, Spoken what, std::u16string_view code);

} // namespace ui
