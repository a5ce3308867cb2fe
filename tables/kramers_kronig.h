#pragma once

#include "dialog_fields.h"
#include "table_file.h"

namespace tables {

/// Runs the whole operation, reading the dialog's fields when it needs them.
void run_kramers_kronig(KramersKronigFields& dialog, const NumberLocale& locale);

}  // namespace tables
