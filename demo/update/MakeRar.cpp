// demo-update-rar: packs files into a RAR archive for the demo update tree, since no packaged tool can
// write one. Usage: demo-update-rar OUT NAME=FILE... (NAME is the entry's path inside the archive).

#include "tests/update/rar/RarWriter.h"

#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

namespace {

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::move(bytes).str();
}

} // namespace

int main(int argc, char** argv) {
    const std::span<char*> args(argv, static_cast<std::size_t>(argc));
    if (args.size() < 3) {
        std::cerr << "usage: demo-update-rar OUT NAME=FILE...\n";
        return 2;
    }
    rartest::RarWriter writer(args[1], rartest::RarFormat::Rar5);
    for (const std::string_view pair : args.subspan(2)) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            std::cerr << "not NAME=FILE: " << pair << "\n";
            return 2;
        }
        const std::string file(pair.substr(equals + 1));
        const std::optional<std::string> bytes = ReadFile(file);
        if (!bytes) {
            std::cerr << "cannot read " << file << "\n";
            return 1;
        }
        writer.AddFile(pair.substr(0, equals), *bytes);
    }
    if (!writer.Finish()) {
        std::cerr << "cannot write " << args[1] << "\n";
        return 1;
    }
    return 0;
}
