#include "condense.h"

namespace tables {

void run_condense(CondenseFields& dialog, const NumberLocale&) { dialog.clear(); }

}  // namespace tables
