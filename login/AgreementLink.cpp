/*
 * Keeps the opener in one function-local static, so setter and getter share an object built on
 * first use.
 */
#include "login/AgreementLink.h"

namespace login {

namespace {

// Being local, the static exists before the first caller touches it, even one that runs during
// start-up initialisation.
AgreementOpener& Opener() {
    static AgreementOpener opener;
    return opener;
}

} // namespace

// Replaces the previous opener; the by-value parameter is moved, so a temporary's captures are not
// copied.
void SetAgreementOpener(AgreementOpener opener) {
    Opener() = std::move(opener);
}

// Lends the stored object itself, so a later SetAgreementOpener changes what a held reference
// calls.
const AgreementOpener& GetAgreementOpener() {
    return Opener();
}

} // namespace login
