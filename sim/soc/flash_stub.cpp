// Placeholder until the NAND chip model is in: no flash to load or save.
#include "soc.h"

namespace simsoc {

bool soc_load_flash(Soc &, const std::string &, std::string *err)
{
    if (err) *err = "no NAND chip model";
    return false;
}
bool soc_save_flash(Soc &, const std::string &, std::string *err)
{
    if (err) *err = "no NAND chip model";
    return false;
}
bool soc_load_faults(Soc &, const std::string &, std::string *err)
{
    if (err) *err = "no NAND chip model";
    return false;
}
void soc_flash_report(Soc &, std::FILE *) {}

} // namespace simsoc
