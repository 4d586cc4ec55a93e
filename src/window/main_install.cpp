#include "window/TfmMain.h"

namespace window {

void TfmMain::UpdateReestr() {
    auto reg = env_.registry->Open();
    const std::string version = dm_.Programm_version();
    reg->WriteString("vus_dorvet", "ProgrammVersion", version);
    reg->WriteString("SchoolBase", "ProgrammVersion", version);
    reg->WriteString("VUS_dop", "ProgrammVersion", version);
}

} // namespace window
