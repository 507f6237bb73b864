// fuzz-seeds OUT: writes the seed files no fixture folder holds: archives of both RAR formats (plain,
// with folders, broken on purpose), still pictures of the formats the image reader knows, verification
// pictures as the agent server sends them, shared-block texts and agent.ini variants.

#include "tests/update/rar/RarWriter.h"
#include "tools/assets/DemoPictures.h"
#include "tools/assets/GifEncoder.h"
#include "tools/sim/VerifyPicture.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Fills one subfolder of the output folder for each fuzz target with small, fixed inputs, some
// well formed and some at the edges of what a parser accepts. The entry point passes each writer
// its folder, and the writers share no state, so their order is free. Apart from the archives,
// which the RAR writer puts on disk by path, all content goes through the two byte writers, which
// create missing folders and replace a file of the same name. Binary mode keeps the bytes exactly
// as built.
void WriteBytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    WriteBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Creates the folder itself because the RAR writer is given a plain path and the byte writers are
// not involved. Each archive has its own scope, so one writer is gone before the next begins.
void WriteArchives(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto format : {rartest::RarFormat::Rar4, rartest::RarFormat::Rar5}) {
        const std::string tag = format == rartest::RarFormat::Rar4 ? "rar4" : "rar5";
        {
            rartest::RarWriter w((folder / (tag + "-files.rar")).string(), format);
            w.AddFile("readme.txt", "hello\n");
            w.AddFolder("res");
            w.AddFile("res/lobby.ini", "[version]\nini = 1\n");
            w.Finish();
        }
        {
            // The intact entry comes first and the bad header last, so a reader that gives up at
            // the header has already met the other two.
            rartest::RarWriter w((folder / (tag + "-damaged.rar")).string(), format);
            w.AddFile("good.txt", "kept");
            rartest::EntryOptions data;
            data.corruptDataCrc = true;
            w.AddFile("bad-data.txt", "damaged data", data);
            rartest::EntryOptions header;
            header.corruptHeaderCrc = true;
            w.AddFile("bad-header.txt", "damaged header", header);
            w.Finish();
        }
        {
            // One name climbs out of the extraction folder, the other starts at the root.
            rartest::RarWriter w((folder / (tag + "-escape.rar")).string(), format);
            w.AddFile("../outside.txt", "x");
            w.AddFile("/absolute.txt", "y");
            w.Finish();
        }
    }
    // The link must precede the file, whose path runs through it.
    rartest::RarWriter w((folder / "rar4-link.rar").string(), rartest::RarFormat::Rar4);
    w.AddSymlink("link", "/etc");
    w.AddFile("link/passwd", "z");
    w.Finish();
}

std::vector<std::uint8_t> Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    // The iterator pair selects the vector's range constructor, copying the encoded bytes.
    return {bytes.begin(), bytes.end()};
}

void WritePictures(const fs::path& folder) {
    QImage image(12, 8, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 255));
    for (int x = 0; x < 12; ++x) {
        // The remainder keeps the row inside the height of 8: column 9 lands on row 1 with red 90.
        image.setPixel(x, x % 8, qRgb(10 * x, 200, 30));
    }
    for (const char* format : {"BMP", "PNG", "JPG"}) {
        WriteBytes(folder / (std::string("still.") + format), Encoded(image, format));
    }
    WriteBytes(folder / "indexed.bmp", Encoded(image.convertToFormat(QImage::Format_Indexed8), "BMP"));
    // A small animation whose frames sit at offsets inside the screen.
    assets::GifDocument doc;
    doc.width = 8;
    doc.height = 8;
    doc.globalColours = {{0, 0, 0}, {255, 255, 255}, {255, 0, 255}, {0, 128, 0}};
    // Frame i sits at (i, 2i) and is filled with colour i + 1. The last one, at (2, 4) and 4 by 3
    // in size, ends at (6, 7), still inside the 8 by 8 screen.
    for (std::uint16_t i = 0; i < 3; ++i) {
        assets::GifFrame frame;
        frame.left = i;
        frame.top = static_cast<std::uint16_t>(2 * i);
        frame.width = 4;
        frame.height = 3;
        // One index per pixel: 4 times 3 is 12.
        frame.indices.assign(12, static_cast<std::uint8_t>(i + 1));
        frame.control = assets::GifGraphicControl{static_cast<std::uint16_t>(i * 4),
                                                  static_cast<std::uint8_t>(i + 1), std::nullopt};
        doc.frames.push_back(frame);
    }
    WriteBytes(folder / "offsets.gif", assets::EncodeGif(doc));
}

void WriteVerifyPictures(const fs::path& folder) {
    std::uint32_t seed = 1;
    for (const char* code : {"0123", "4567", "8901"}) {
        // A code that yields no picture is skipped, yet the seed still advances.
        if (auto picture = sim::BuildVerifyPicture(code, seed++)) {
            WriteBytes(folder / (std::string("code-") + code + ".bmp"), *picture);
        }
    }
}

void WriteSharedTexts(const fs::path& folder) {
    // The later texts hold a key without a value, a second equals sign, empty entries, an empty
    // key and a repeated key.
    const std::string_view texts[] = {
        "certificate=abc;language=1;systemid=7;playerid=bob;",
        "Marquee=1;ClientHistory=0;HiddenIP=10.0.0.1;AgentIP1=127.0.0.1;AgentPort=-1;",
        "a;b=1;c=2=3;;d=;",
        "=certificate=abc;certificate=a=b;certificate;exittype=2;",
    };
    int i = 0;
    for (const std::string_view text : texts) {
        WriteBytes(folder / ("text-" + std::to_string(i++) + ".txt"), text);
    }
}

void WriteAgentIni(const fs::path& folder) {
    WriteBytes(folder / "short-key.ini", "[keys]\nheader = 4445\nseed = zz\n[challenge]\nt0 = 1,2,3\n");
    // 4294967295 is the largest 32-bit unsigned value and the next number is one past it; the
    // others try a sign and a hexadecimal prefix.
    WriteBytes(folder / "big-numbers.ini", "[challenge]\nt0 = 4294967295,4294967296,-1\nt3 = 0x10,7\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz-seeds OUT\n";
        return 2;
    }
    QCoreApplication application(argc, argv);
    const fs::path out(argv[1]);
    WriteArchives(out / "unrar_fuzz");
    WritePictures(out / "picture_fuzz");
    // The same pictures seed both targets.
    WritePictures(out / "gif_walker_fuzz");
    WriteVerifyPictures(out / "verify_picture_fuzz");
    WriteSharedTexts(out / "shared_text_fuzz");
    WriteAgentIni(out / "agent_ini_fuzz");
    return 0;
}
