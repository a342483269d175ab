// The io plug-in's entry: registers FileDesc and StaticFileDesc, the path
// functions, the file-type constants and the three standard streams.
#define KIV_SOURCE "kivio"

#include <jsapi.h>
#include <prio.h>

#include "kivapi.h"
#include "kivio.h"
#include "kivlog.h"

KIV_EXPORT int initLibrary(LibraryRecord* record) {
  kiv_logSetModuleName("io");
  kiv_logSetLevel(record->logLevel);
  kiv_logSetDescriptor(record->logDescriptor);
  KIV_LOG(KIV_TRACE, "initLibrary()");

  // NSPR owns these descriptors for the life of the process.
  const ObjectConstant standardError = {"io", &kiv_StaticFileDesc_class, PR_GetSpecialFD(PR_StandardError)};
  const ObjectConstant standardInput = {"io", &kiv_StaticFileDesc_class, PR_GetSpecialFD(PR_StandardInput)};
  const ObjectConstant standardOutput = {"io", &kiv_StaticFileDesc_class, PR_GetSpecialFD(PR_StandardOutput)};
  const ConstantSpec constants[] = {
      KIV_INT_CONSTANT("TYPE_FILE", PR_FILE_FILE),
      KIV_INT_CONSTANT("TYPE_DIRECTORY", PR_FILE_DIRECTORY),
      KIV_INT_CONSTANT("TYPE_OTHER", PR_FILE_OTHER),
      KIV_OBJECT_CONSTANT("stderr", &standardError),
      KIV_OBJECT_CONSTANT("stdin", &standardInput),
      KIV_OBJECT_CONSTANT("stdout", &standardOutput),
      KIV_CONSTANT_TABLE_END,
  };

  Registrar* registrar = record->getRegistrar(record, "io");
  kiv_cfiledesc_init(registrar);
  registrar->registerFunctions(registrar, kiv_io_functions);
  registrar->registerConstants(registrar, constants);
  registrar->finishRegistration(registrar);
  return 0;
}
