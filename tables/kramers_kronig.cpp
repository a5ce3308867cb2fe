#include "kramers_kronig.h"

namespace tables {

void run_kramers_kronig(KramersKronigFields& dialog, const NumberLocale&) { dialog.clear(); }

}  // namespace tables
