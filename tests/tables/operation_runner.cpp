// Runs one operation from an input name to an output name, as the dialog would with fixed settings,
// and prints its log, one message a line. The fault tests start it in a process of its own where a
// fault must be injected from outside (a read that fails part-way, through LD_PRELOAD). With
// --as-nobody it drops root's rights before the operation, so that the program itself need not be
// reachable for the user nobody. With OPERATION_RUNNER_MEMORY_EXTRA set to a number of bytes, its
// address space is limited to that much more than it uses before the operation: a fresh process, whose
// heap holds no memory that earlier tests freed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "operation_fields.h"
#include "test_support_posix.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--as-nobody") {
        if (::setgid(tables::test::kNobody) != 0 || ::setuid(tables::test::kNobody) != 0) {
            std::perror("cannot become nobody");
            return 2;
        }
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s [--as-nobody] transform|compound|condensing <input> <output>\n",
                     argv[0]);
        return 2;
    }
    if (const char* extra = std::getenv("OPERATION_RUNNER_MEMORY_EXTRA")) {
        if (!tables::test::limit_address_space(std::strtoull(extra, nullptr, 10))) {
            std::perror("cannot limit the address space");
            return 2;
        }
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
