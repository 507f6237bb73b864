#pragma once
// The pictures of the demo installation, drawn by the project itself: the busy and download animations
// every skinned dialog carries, the logo, the lobby background and the two lobby buttons.

#include <QImage>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace assets {

// 32 × 32: a ring of dots with one highlighted dot running round it. Mixes disposal methods 1, 3 and 2,
// transparent pixels and delays of 10, 8, 0 and 20 hundredths.
std::vector<std::uint8_t> LoadingGif();
// 64 × 16: a bar filling segment by segment. The first frame carries no graphic control extension;
// segments keep (disposal 1) and some bring local colour tables; the last frame restores to background.
std::vector<std::uint8_t> DownloadGif();

QImage LogoPicture();
// The lobby window's client area.
QImage LobbyBackground();
// A lobby button of 316 × 111 as four strips stacked vertically: normal, hover, pressed, disabled.
QImage LobbyButton(const QString& caption, QRgb face);

struct DemoPicture {
    std::string fileName; // below res/img/
    std::vector<std::uint8_t> bytes;
};
// Every picture as its file's bytes; false (with `error` set) when one cannot be encoded.
bool BuildDemoPictures(std::vector<DemoPicture>& pictures, std::string& error);

} // namespace assets
