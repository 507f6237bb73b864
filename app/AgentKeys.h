#pragma once
// The agent key file agent.ini of the program folder: the key material and challenge numbers of the
// agent transport. A missing or malformed file is a start-up error, never replaced by built-in keys.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

struct AgentKeys {
    // The ASCII texts of [keys] (decoded from their hexadecimal form).
    std::string header; // 24 characters
    std::string seed;   // 26
    std::string piece1; // 24
    std::string piece2; // 8
    std::string piece3; // 16
    // [challenge]
    std::array<std::uint32_t, 3> t0{};
    std::array<std::uint32_t, 3> t1{};
    std::array<std::uint32_t, 3> t2{};
    std::array<std::uint32_t, 2> t3{};
};

enum class AgentKeysError { None, FileMissing, FileUnusable, KeyMissing, KeyMalformed };

struct AgentKeysResult {
    AgentKeysError error = AgentKeysError::None;
    std::string section; // the section and key at fault, when one is
    std::string key;
    std::string message; // one sentence in plain words; empty on success
    AgentKeys keys;      // filled only on success
    bool Ok() const { return error == AgentKeysError::None; }
};

// Reads and checks the key file at `path` (a program path, "\\" allowed).
AgentKeysResult ReadAgentKeys(std::u16string_view path);
// ReadAgentKeys of ModulePath("agent.ini").
AgentKeysResult ReadInstalledAgentKeys();

} // namespace app
