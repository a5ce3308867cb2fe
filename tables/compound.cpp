#include "compound.h"

namespace tables {

void run_compound(CompoundFields& dialog, const NumberLocale&) { dialog.clear(); }

}  // namespace tables
