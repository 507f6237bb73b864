// Stands in for the client that the restart program starts again: records that it ran, and in which folder.

#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc < 1) {
        return 1;
    }
    std::ofstream(std::string(argv[0]) + ".started") << std::filesystem::current_path().string() << "\n";
    return 0;
}
