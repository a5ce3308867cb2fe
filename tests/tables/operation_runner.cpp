// Runs one operation from an input name to an output name, as the dialog would with fixed settings,
// and prints its log, one message a line. The fault tests start it in a process of its own where a
// fault must be injected from outside (a read that fails part-way, through LD_PRELOAD).
#include <cstdio>
#include <string>
#include <string_view>

#include "operation_fields.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s transform|compound|condensing <input> <output>\n", argv[0]);
        return 2;
    }
    for (const auto& operation : tables::test::kOperations) {
        if (std::string_view(argv[1]) != operation.name) continue;
        for (const std::string& message : operation.run(argv[2], argv[3]))
            std::printf("%s\n", message.c_str());
        return 0;
    }
    std::fprintf(stderr, "no operation %s\n", argv[1]);
    return 2;
}
