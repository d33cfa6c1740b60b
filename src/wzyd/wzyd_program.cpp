#include "wzyd_program.h"

#include "external_program.h"
#include "standalone.h"
#include "wzyd_libao.h"

namespace kelvane {

void register_companion_run() { register_part_run<wzyd_libao>(ExternalPart::kCompanion); }

int wzyd_main() { return part_main<wzyd_libao>(); }

tapforge::TaskFactory wzyd_factory() { return part_factory<wzyd_libao>(); }

int wzyd_program(const std::vector<std::string>& args) {
  return tapforge::standalone_main(args, wzyd_factory(), "main");
}

}  // namespace kelvane
