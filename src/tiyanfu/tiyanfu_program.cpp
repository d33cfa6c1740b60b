#include "tiyanfu_program.h"

#include "external_program.h"
#include "standalone.h"
#include "tiyanfu.h"

namespace kelvane {

void register_test_server_run() { register_part_run<tiyanfu>(ExternalPart::kTestServer); }

int tiyanfu_main() { return part_main<tiyanfu>(); }

tapforge::TaskFactory tiyanfu_factory() { return part_factory<tiyanfu>(); }

int tiyanfu_program(const std::vector<std::string>& args) {
  return tapforge::standalone_main(args, tiyanfu_factory(), "main");
}

}  // namespace kelvane
