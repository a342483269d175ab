// The exif plug-in's entry: registers Data and Loader under _native.exif.
#define KIV_SOURCE "kivexif"

#include "kivapi.h"
#include "kivexif.h"
#include "kivlog.h"

KIV_EXPORT int initLibrary(LibraryRecord* record) {
  kiv_logSetModuleName("exif");
  kiv_logSetLevel(record->logLevel);
  kiv_logSetDescriptor(record->logDescriptor);
  KIV_LOG(KIV_DEBUG, "initLibrary()");
  Registrar* registrar = record->getRegistrar(record, "exif");
  kiv_cexifdata_init(registrar);
  kiv_cexifloader_init(registrar);
  registrar->finishRegistration(registrar);
  return 0;
}
