// The API object's configuration texts and files: the XML of its
// collection, saved to a file, and settings loaded from a text and handed
// on to the service as the collection's regenerated text.
#include "api/exports/api_interface.h"
#include "api/logfiles/config_file.h"
#include "common/config/config_xml.h"

std::string QelApiInterface::SaveConfigToXml() const { return mConfig.ToXml(); }

void QelApiInterface::SaveConfigToFile(const std::string& path) const { QelSaveConfigFile(mConfig, path); }

void QelApiInterface::LoadConfigFromXml(uint16_t device, const std::string& xml) {
  SetActiveDevice(device);
  mConfig.FromXml(xml, QEL_XML_MODE_SETTINGS);
  // The service gets the library's whole configuration, not the loaded
  // text, which may hold only some settings.
  mLink.UpdateConfig(mConfig.ToXml());
}
