#pragma once
// What the agreement link of the login dialog opens: the address of the operator's agreement page with
// its status parameter, handed to whatever agreement dialog the program has plugged in.

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace login {

// The agreement page request: the page address and the "nstatus=" value sent with it (1 LC lobby,
// 2 P2P lobby, 0 none).
struct AgreementRequest {
    QWidget* parent = nullptr;
    std::string url; // UTF-8
    int status = 0;
};

// Shows the agreement modally and returns when it is closed; its result is not looked at.
using AgreementOpener = std::function<void(const AgreementRequest&)>;

// The program's agreement dialog; an empty opener (the default) shows nothing.
void SetAgreementOpener(AgreementOpener opener);
const AgreementOpener& GetAgreementOpener();

} // namespace login
