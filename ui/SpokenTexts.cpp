#include "ui/SpokenTexts.h"

#include "ui/Language.h"

#include <algorithm>

namespace ui {

const std::vector<SpokenKey>& SpokenKeys() {
    static const std::vector<SpokenKey> keys{
        {Spoken::Picture, u"login_picture", true, u"Verification picture", u"验证码图片"},
        {Spoken::PictureHelp, u"login_picture_help", true,
         u"Shows the code to type into the code box. Click it or press Space for a new picture.",
         u"显示要输入的验证码。单击图片或按空格键可换一张新图片。"},
        {Spoken::LoginProgress, u"login_update_progress", true, u"Update progress", u"更新进度"},
        {Spoken::RetryDialog, u"login_retry_title", true, u"Connection problem", u"连接问题"},
        {Spoken::LcLobbyButton, u"lobby_lclobby", false, u"LC lobby", u"LC 大厅"},
        {Spoken::P2PLobbyButton, u"lobby_p2plobby", false, u"P2P lobby", u"P2P 大厅"},
        {Spoken::LobbyProgress, u"lobby_update_progress", false, u"Download progress", u"下载进度"},
    };
    return keys;
}

const SpokenKey& KeyOf(Spoken what) {
    const std::vector<SpokenKey>& keys = SpokenKeys();
    return *std::find_if(keys.begin(), keys.end(), [what](const SpokenKey& key) { return key.what == what; });
}

std::u16string SpokenText(xml::CXMLDoc& texts, Spoken what, std::u16string_view code) {
    const SpokenKey& key = KeyOf(what);
    std::u16string path = u"root/";
    if (key.loginTexts) {
        path += code;
        path += u"/";
    }
    path += key.element;
    std::u16string text = ReadContent(texts, path);
    if (text.empty()) {
        text = std::u16string(code == u"chs" ? key.chinese : key.english);
    }
    return text;
}

} // namespace ui
