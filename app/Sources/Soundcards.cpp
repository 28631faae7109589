/*
 * Keeps the list of known sound cards with their inputs and outputs, stored as one list file plus
 * one plain-text file per card whose path mirrors the card's ID. Load reads the list file and then
 * scans the folder, so that the list agrees with the card files. HardwareCheck and the endpoint
 * notifications turn measurement endpoints into cards and devices, and save when the change
 * counter has moved. Both the cards and the list note changes in DoPropertyChanged, which ignores
 * those made under a notification lock. IDs that failed to load are remembered until the next
 * Load, so neither the scan nor the hardware pass retries them.
 */
#include "app/Sources/Soundcards.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <system_error>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Levels.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "lib/Common/kyxFileSystemUtils.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointSoftware.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

// These are variables and not constants because SoundcardsInitialize registers their addresses as
// module texts.
std::string SSoundcardReference_Invalid = "<no soundcard>";
std::string SSoundcardInputReference_Invalid = "<no input device>";
std::string SSoundcardOutputReference_Invalid = "<no output device>";

namespace {

// The longest file or folder name the file systems take, in bytes.
constexpr size_t CSoundcardFileNameBytesMax = 255;

// Reports the exception being handled.
void scReportCurrent() {
  // The bare throw raises the current exception again to find its type, so this must be called
  // from inside a catch block; elsewhere it would end the program.
  try {
    throw;
  } catch (const std::exception& e) {
    ApplicationExceptionReport(e);
  } catch (...) {
    // An object that is not a std::exception carries no readable text, so a general message stands
    // in for it.
    ApplicationExceptionReport(Exception("Unknown exception"));
  }
}

// A failed consistency check names the module.
#define SC_ASSERT(cond) \
  do {                  \
    if (!(cond)) ::kyx::AssertFailed(nullptr, "Soundcards", __LINE__); \
  } while (0)

// Empty parts are kept and the result has at least one part: "a\\" split at the backslash gives
// "a" and "", and an empty text gives one empty part. Callers may therefore read the first part
// without a test.
std::vector<std::string> scSplit(const std::string& AText, char ASeparator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = AText.find(ASeparator, start);
    if (at == std::string::npos) {
      parts.push_back(AText.substr(start));
      return parts;
    }
    parts.push_back(AText.substr(start, at - start));
    start = at + 1;
  }
}

// The mask keeps the low four bits, so scHexAppend can pass the whole byte for its second digit:
// 0x2F gives 'F'.
char scHexDigit(unsigned AValue) { return "0123456789ABCDEF"[AValue & 15]; }

void scHexAppend(std::string& AText, unsigned char AByte) {
  AText += '%';
  AText += scHexDigit(AByte >> 4);
  AText += scHexDigit(AByte);
}

// Lower-case digits are refused, which leaves one accepted spelling for an encoded byte.
int scHexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// AText with every "%XX" (upper-case hex digits) as its byte; false when a
// '%' starts no such group.
bool scPercentDecode(const std::string& AText, std::string& AValue) {
  AValue.clear();
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      AValue += AText[i];
      continue;
    }
    // Two characters must follow the '%'. In "%4" the size is 2 and i is 0, so 2 >= 2 fails the
    // text before anything past its end is read.
    if (i + 2 >= AText.size()) return false;
    const int high = scHexValue(AText[i + 1]);
    const int low = scHexValue(AText[i + 2]);
    if (high < 0 || low < 0) return false;
    // For "%41" this is 4 * 16 + 1 = 65, the letter 'A'.
    AValue += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// The ID's components as file-system names; false when one is too long.
bool scIdToRelativePath(const std::string& AID, std::string& APath) {
  // The ID "USB\VID_1\7" becomes "USB/VID_1/7" followed by the card file extension: the leading
  // components are folders and the last one is the file.
  APath.clear();
  const std::vector<std::string> parts = scSplit(AID, '\\');
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name = SoundcardPathComponentEncode(parts[i]);
    if (i + 1 == parts.size()) name += CSoundcardFileExt;
    // The length is measured after encoding and with the extension added, since one encoded byte
    // takes three characters and the file system limits the final name.
    if (name.size() > CSoundcardFileNameBytesMax) return false;
    if (i > 0) APath += '/';
    APath += name;
  }
  return true;
}

// Deletes AFolder and its parents up to (not including) ARoot while they are empty.
void scEmptyFoldersRemove(const std::filesystem::path& AFolder, const std::filesystem::path& ARoot) {
  std::error_code error;
  std::filesystem::path folder = AFolder;
  // Each round moves to a shorter parent path. The length test ends the loop even if AFolder does
  // not lie below ARoot, where the comparison for equality alone would let it climb past the root.
  while (!folder.empty() && folder != ARoot && folder.string().size() > ARoot.string().size()) {
    // A folder with content, or one that cannot be examined, ends the clean-up; its parents are
    // then not empty either.
    if (!std::filesystem::is_empty(folder, error) || error) return;
    if (!std::filesystem::remove(folder, error) || error) return;
    folder = folder.parent_path();
  }
}

// Every card file below AFolder; a folder that cannot be read is reported,
// skipped and added to ASkipped.
void scCardFilesFind(const std::string& AFolder, std::vector<std::string>& AFiles,
                     std::vector<std::string>& ASkipped) {
  std::error_code error;
  std::vector<std::string> subfolders;
  try {
    TStringList files;
    FilesFind(AFolder, std::string("*") + CSoundcardFileExt, &files, false, true);
    std::filesystem::directory_iterator it(AFolder, error);
    if (error) throw EOSError(Format("Unable to read folder \"%s\"\r\nError: %s", {AFolder, error.message()}));
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) break;
      std::error_code kindError;
      // Linked folders are left out, so a link that points back up the tree cannot make the
      // recursion endless.
      if (it->is_directory(kindError) && !it->is_symlink(kindError)) subfolders.push_back(it->path().string());
    }
    for (int32_t i = 0; i < files.Count(); ++i) AFiles.push_back(files.Strings(i));
  } catch (const std::exception& e) {
    ApplicationExceptionReport(e);
    // The closing slash lets FilesScan use the entry as a prefix: ".../USB/" covers the files
    // below that folder but not those below ".../USB2/".
    ASkipped.push_back(AFolder + "/");
    return;
  }
  // A directory iterator gives no fixed order, so sorting makes the subfolders be visited in the
  // same order on every run.
  std::sort(subfolders.begin(), subfolders.end());
  for (const std::string& subfolder : subfolders) scCardFilesFind(subfolder, AFiles, ASkipped);
}

// A list value: '%', CR, LF and the other control bytes as "%XX", so that a
// value stays on its line.
std::string scListValueEncode(const std::string& AValue) {
  std::string result;
  for (const char c : AValue) {
    // Where char is signed, bytes of 0x80 and above would be negative and pass for control bytes;
    // the conversion keeps UTF-8 text unencoded.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || byte < 0x20 || byte == 0x7F)
      scHexAppend(result, byte);
    else
      result += c;
  }
  return result;
}

// The value scListValueEncode gave; false for any other text.
bool scListValueDecode(const std::string& AText, std::string& AValue) {
  // Encoding the result again rejects other spellings of the same value: "%41" decodes to "A",
  // which encodes as "A" and not "%41".
  return scPercentDecode(AText, AValue) && scListValueEncode(AValue) == AText;
}

std::string scLoadFailedMessage(int32_t AIndex, const std::string& AID, const std::string& ACaption,
                                const std::string& AFile, const std::string& AError) {
  return Format("Failed to load data for Sound Card %d (id: %s, name: \"%s\")\r\n  file: %s\r\ndue to following error:\r\n  %s",
                {AIndex, AID, ACaption, AFile, AError});
}

}  // namespace

// --- Module operations ------------------------------------------------------------------

std::string SoundcardsFolderGet() { return ApplicationFolderGet(3, "Soundcards"); }

// Reversible, and different components get different names: "a/b" becomes "a%2Fb" and "50%"
// becomes "50%25". Backslashes pass through, since the caller has already split the ID at them.
std::string SoundcardPathComponentEncode(const std::string& AComponent) {
  std::string result;
  // A bare "%" is free to stand for the empty component, because a real '%' is written as "%25".
  // An empty folder or file name could not exist.
  if (AComponent.empty()) return "%";
  // These two names mean the current and the parent folder, so they are encoded in full: ".."
  // becomes "%2E%2E" and stays an ordinary name.
  const bool whole = AComponent == "." || AComponent == "..";
  for (const char c : AComponent) {
    const auto byte = static_cast<unsigned char>(c);
    if (whole || c == '%' || c == '/' || byte < 0x20 || byte == 0x7F)
      scHexAppend(result, byte);
    else
      result += c;
  }
  return result;
}

bool SoundcardPathComponentDecode(const std::string& AName, std::string& AComponent) {
  AComponent.clear();
  // Handled before the general decoding, which would refuse a '%' without digits.
  if (AName == "%") return true;
  std::string decoded;
  if (!scPercentDecode(AName, decoded)) return false;
  // Only the one encoding of a component is accepted, so that one ID has one
  // file; a backslash separates components and is never part of one.
  if (decoded.find('\\') != std::string::npos || SoundcardPathComponentEncode(decoded) != AName) return false;
  AComponent = std::move(decoded);
  return true;
}

// An empty result means that the ID can have no file. Load, DataFileDelete and the folder scan
// then skip the card, while Save raises for a modified one.
std::string SoundcardDataFilePathGet(const std::string& AID) {
  std::string relative;
  if (!scIdToRelativePath(AID, relative)) return "";
  // No separator is inserted here, so the folder text has to end with one.
  const std::string path = SoundcardsFolderGet() + relative;
  // The system takes no longer path (PATH_MAX counts the closing zero).
  if (path.size() >= PATH_MAX) return "";
  return LongPathPrefixAdd(path);
}

// The pin number after the dot separates the pins of one interface: pins 2 and 3 give IDs that end
// in ".2" and ".3". Stored device references hold this text, so changing its form would stop them
// from resolving.
std::string SoundcardDeviceIdGenerate(const std::string& AInterfaceName, uint32_t AKSPinId) {
  return FileNameSanitize(AInterfaceName, 260) + "." + std::to_string(AKSPinId);
}

// EndpointRegister asks this for capture pins alone. A refused category means that the pin creates
// neither a card nor a device.
bool CapturePinCategoryAccept(const TGUID& ACategoryId) {
  static const TGUID accepted[] = {
      {0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // LINE_CONNECTOR
      {0xDFF21BE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // MICROPHONE
      {0xDFF21BE2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // DESKTOP_MICROPHONE
      {0xDFF21BE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // PERSONAL_MICROPHONE
      {0xDFF21BE4, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // OMNI_DIRECTIONAL_MICROPHONE
      {0xDFF21BE5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // MICROPHONE_ARRAY
      {0xDFF21BE6, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // PROCESSING_MICROPHONE_ARRAY
      {0xD1B9CC2A, 0xF519, 0x417F, {0x91, 0xC9, 0x55, 0xFA, 0x65, 0x48, 0x10, 0x01}},  // HDMI_INTERFACE
      {0xDFF21FE1, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // ANALOG_CONNECTOR
      {0xDFF21FE2, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // DIGITAL_AUDIO_INTERFACE
      {0xDFF21FE4, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}},  // LEGACY_AUDIO_CONNECTOR
  };
  // The command-line switch lets every category through, whatever the table holds.
  if (TCommandLineParam::Create(CSoundcardsSwitch_DevCatAll).Exists()) return true;
  return std::any_of(std::begin(accepted), std::end(accepted), [&](const TGUID& g) { return g == ACategoryId; });
}

namespace {

// Converts ASCII letters without regard to the locale, so the resulting file names do not depend
// on system settings.
std::string scUpper(std::string AText) {
  for (char& c : AText)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return AText;
}

// Expects upper-case text, as lower-case hex digits would be dropped. Letters that happen to be
// hex digits survive, so "VID" gives "D"; the caller compares the result with its input to tell a
// real hex number from such leftovers.
std::string scHexOnly(const std::string& AText) {
  std::string result;
  for (char c : AText) {
    if (c == '-') c = '.';
    if (c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) result += c;
  }
  return result;
}

// Shortens a "NAME_VALUE" token to its hexadecimal part. "VID_040D" gives "040D": the first half
// leaves "D" and is not pure hex, while the second half is unchanged by scHexOnly.
std::string scTokenReduce(const std::string& AToken) {
  const size_t at = AToken.find('_');
  // A token without an underscore is kept as it is, including its letter case.
  if (at == std::string::npos) return AToken;
  const std::string a = scUpper(AToken.substr(0, at));
  const std::string b = scUpper(AToken.substr(at + 1));
  const std::string ha = scHexOnly(a);
  const std::string hb = scHexOnly(b);
  // A first half of pure hex is a value and not a name, so it is kept: "001167001341_C00000000"
  // gives "001167001341.C00000000". If the second half is not hex, it is dropped.
  if (!ha.empty() && ha == a) return !hb.empty() && hb == b ? ha + "." + hb : ha;
  if (hb == b) return hb;
  // Neither half is pure hex, so the one with more hex characters wins, and the second on a tie.
  // In "{0000110B-0000-...}_VID" the braces spoil the match, yet the first half leaves far more
  // than the "D" of "VID".
  return ha.size() > hb.size() ? ha : hb;
}

bool scIsBlankOrControl(char AChar) { return static_cast<unsigned char>(AChar) <= 0x20; }

// Reduces the tokens between '&' signs and joins them with dots: "VID_040D&PID_3417&MI_00" gives
// "040D.3417.00".
std::string scPartJoin(const std::string& APart) {
  std::string text;
  for (const std::string& token : scSplit(APart, '&')) text += scTokenReduce(token) + "\r\n";
  // Trimming removes the line break after the last token, which would otherwise become a closing
  // dot. Empty tokens at either end vanish with it, whereas one in the middle leaves two dots in a
  // row.
  size_t begin = 0, end = text.size();
  while (begin < end && scIsBlankOrControl(text[begin])) ++begin;
  while (end > begin && scIsBlankOrControl(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // A complete CR LF pair becomes one dot; a CR or LF standing alone is copied.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      result += '.';
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace

// Builds a short flat name from the first three parts of the ID and ignores further ones. At least
// two parts are required. The result cannot be turned back into an ID, because the names before
// the underscores are lost: "VEN_1234" and "DEV_1234" both give "1234". The card files therefore
// use SoundcardPathComponentEncode instead.
std::string InstanceIdToFileName(const std::string& AInstanceId) {
  const std::vector<std::string> parts = scSplit(AInstanceId, '\\');
  SC_ASSERT(parts.size() >= 2);
  std::string result = parts[0] + "-" + scPartJoin(parts[1]);
  if (parts.size() > 2 && !parts[2].empty()) result += "-" + scPartJoin(parts[2]);
  return FileNameSanitize(result, 260);
}

// --- TSoundcard -------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcard) {
  // Computed from the devices on every read; a stored value would describe the hardware of an
  // earlier run.
  b.Prop("Connected", &TSoundcard::Connected).Stored(false);
  b.Prop("Caption", &TSoundcard::Caption, &TSoundcard::CaptionSet);
  b.Prop("DriverDescription", &TSoundcard::DriverDescription, &TSoundcard::DriverDescriptionSet);
  b.Prop("DriverVersion", &TSoundcard::DriverVersion, &TSoundcard::DriverVersionSet);
  b.Prop("LocationInfo", &TSoundcard::LocationInfo, &TSoundcard::LocationInfoSet);
  b.Prop("Inputs", &TSoundcard::Inputs);
  b.Prop("Outputs", &TSoundcard::Outputs);
}

// Both device lists exist before an ID is set, because setting it loads the card's file.
TSoundcard::TSoundcard(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {
  FInputs = Create<TSoundcardInputs>(this);
  FOutputs = Create<TSoundcardOutputs>(this);
}

void TSoundcard::AfterConstruction() {
  TkyxRTTI_Object_Default::AfterConstruction();
  // A card has no connection state of its own, so it listens to its devices and works out from
  // them whether its own state has flipped.
  ChangeNotificationsGet()->Add(TSoundcardDevice::StaticClass(), {"Connected"},
                                TNotifyEvent::Of(this, &TSoundcard::ConnectedCheckUpdate));
}

// Clearing the pointers makes the deletes in the destructor harmless, and lets a late call of
// Connected return false instead of reading a freed list.
void TSoundcard::BeforeDestruction() {
  TkyxRTTI_Object_Default::BeforeDestruction();
  delete FInputs;
  FInputs = nullptr;
  delete FOutputs;
  FOutputs = nullptr;
}

TSoundcard::~TSoundcard() {
  delete FInputs;
  delete FOutputs;
}

void TSoundcard::DefaultsDefine() {
  TkyxRTTI_Object_Default::DefaultsDefine();
  DefaultSet("Connected", true);
  // Empty texts are not written.
  for (const char* name : {"Caption", "DriverDescription", "DriverVersion", "LocationInfo"})
    DefaultSet(name, std::string());
}

// One connected device in either list is enough. A card without devices counts as disconnected.
bool TSoundcard::Connected() const {
  if (FInputs != nullptr)
    for (int32_t i = 0; i < FInputs->Count(); ++i)
      if (FInputs->ItemGet(i)->Connected()) return true;
  if (FOutputs != nullptr)
    for (int32_t i = 0; i < FOutputs->Count(); ++i)
      if (FOutputs->ItemGet(i)->Connected()) return true;
  return false;
}

void TSoundcard::CaptionSet(const std::string& AValue) { PropertyUpdate("Caption", FCaption, AValue); }
void TSoundcard::DriverDescriptionSet(const std::string& AValue) {
  PropertyUpdate("DriverDescription", FDriverDescription, AValue);
}
void TSoundcard::DriverVersionSet(const std::string& AValue) { PropertyUpdate("DriverVersion", FDriverVersion, AValue); }
void TSoundcard::LocationInfoSet(const std::string& AValue) { PropertyUpdate("LocationInfo", FLocationInfo, AValue); }

// The order matters: Load derives the file path from FID, and "ID" is announced last so that
// listeners find the loaded values. If Load raises, the new ID stays set and no change is
// announced; CardLoadGuarded then drops the card.
void TSoundcard::IDSet(const std::string& AValue) {
  if (AValue == FID) return;
  FID = AValue;
  Load();
  PropertyChanged("ID");
}

// The ID without its last component: "USB\VID_1\7" gives "USB\VID_1". An ID without a backslash
// gives empty text.
std::string TSoundcard::InstanceID() const {
  const size_t at = FID.rfind('\\');
  return at == std::string::npos ? std::string() : FID.substr(0, at);
}

// The counterpart of InstanceID: "USB\VID_1\7" gives "7", and an ID without a backslash is
// returned whole.
std::string TSoundcard::InstanceSubID() const {
  const size_t at = FID.rfind('\\');
  return at == std::string::npos ? FID : FID.substr(at + 1);
}

std::string TSoundcard::DataFilePath() const { return SoundcardDataFilePathGet(FID); }

// Null when the card is owned by something other than a card list.
TSoundcards* TSoundcard::Owner() const { return dynamic_cast<TSoundcards*>(TkyxRTTI_Object_Default::Owner()); }

void TSoundcard::ConnectedCheckUpdate(TObject*) {
  const bool connected = Connected();
  // FConnectedLast holds the state last announced. When one of two connected devices goes away the
  // card stays connected, and nothing is announced.
  if (connected == FConnectedLast) return;
  FConnectedLast = connected;
  PropertyChanged("Connected");
}

void TSoundcard::Load() {
  const std::string path = DataFilePath();
  // A card without a file is new and keeps its present values; this is not an error.
  if (path.empty() || !std::filesystem::is_regular_file(path)) return;
  TkyxPropertyChangeNotifications* changes = PropertyChangeNotifications();
  // Under the lock DoPropertyChanged does not set FModified, so a card just read is not written
  // back by the next Save. The lock has to be released on the error path as well, or later changes
  // would go unnoticed.
  changes->Lock();
  try {
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, this, "", path, "");
  } catch (...) {
    changes->Unlock();
    throw;
  }
  changes->Unlock();
}

void TSoundcard::Save() {
  // An unchanged card is not written, which lets TSoundcards::Save call this for the whole list.
  if (!FModified) return;
  const std::string path = DataFilePath();
  if (path.empty())
    throw Exception(Format("Sound Card \"%s\" (id: %s) cannot be stored: a part of its id is longer than %d bytes",
                           {FCaption, FID, int32_t(CSoundcardFileNameBytesMax)}));
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, this, "", path, "");
  // Cleared after the write, so a card whose write raised stays marked and is tried again by the
  // next Save.
  FModified = false;
}

// Two empty InstanceIDs count as equal here, unlike in TSoundcardReference::SameInstance.
bool TSoundcard::SameInstance(const TSoundcard* ASoundcard) const {
  return ASoundcard != nullptr && InstanceID() == ASoundcard->InstanceID();
}

void TSoundcard::HostDeviceAssign(TkyxSonyx_MeasurementHostDevice* ADevice) {
  // The ID comes first because a new one loads the stored file; the setters after it then replace
  // the stored texts with what the host reports now.
  IDSet(ADevice->InstanceId());
  CaptionSet(ADevice->DisplayNameGet());
  DriverDescriptionSet(ADevice->DriverDescription());
  DriverVersionSet(ADevice->DriverVersion());
  LocationInfoSet(ADevice->LocationInfo());
}

void TSoundcard::DataFileDelete() {
  const std::string path = DataFilePath();
  if (path.empty()) return;
  std::error_code error;
  // The error code overload does not raise for a failed removal, so a file that is already gone
  // does no harm.
  std::filesystem::remove(path, error);
  // The folder clean-up compares against paths made by parent_path, which carry no closing slash.
  std::string root = SoundcardsFolderGet();
  while (!root.empty() && root.back() == '/') root.pop_back();
  // For "USB\VID_1\7" this tries the folder "USB/VID_1" and then "USB", and stops at the first one
  // that still holds something.
  scEmptyFoldersRemove(std::filesystem::path(path).parent_path(), std::filesystem::path(root));
}

void TSoundcard::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  TkyxPropertyChangeNotifications* notifications = PropertyChangeNotificationsExisting();
  // A missing notification object means that nothing can be locked, so the change counts. Changes
  // during destruction are no reason to save.
  if (!InDestroy() && (notifications == nullptr || !notifications->Locked())) FModified = true;
  TkyxRTTI_Object_Default::DoPropertyChanged(AInitiator, APropertyName);
}

// --- TSoundcards::_tController --------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcards::_tController) {}

TSoundcards::_tController::_tController(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

// Without a controller the local host's configuration is used.
TkyxSonyx_MeasurementHostConfiguration* TSoundcards::_tController::HostConfigurationOf(_tController* AController) {
  return AController == nullptr ? TkyxSonyx_MeasurementHostConfiguration::Local() : AController->HostConfiguration();
}

TkyxSonyx_MeasurementHostConfiguration* TSoundcards::_tController::HostConfiguration() {
  // A reference that no longer has a target is replaced at the next call, so callers should ask
  // again instead of keeping the returned pointer.
  if (!FHostConfiguration || !FHostConfiguration->IsAssigned())
    FHostConfiguration = TkyxObjectReferenceT<TkyxSonyx_MeasurementHostConfiguration>::CoCreate(
        TkyxSonyx_MeasurementHostConfiguration::Local(), {}, {}, true);
  return TkyxObjectReferenceT<TkyxSonyx_MeasurementHostConfiguration>::InstanceGetSafe(FHostConfiguration, false);
}

TkyxSonyx_MeasurementHostEndpoints* TSoundcards::_tController::Endpoints() {
  TkyxSonyx_MeasurementHostConfiguration* configuration = HostConfiguration();
  return configuration == nullptr ? nullptr : configuration->EndpointsGet();
}

TSoundcards* TSoundcards::_tController::List() const { return dynamic_cast<TSoundcards*>(Owner()); }

// --- TSoundcards ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcards) {
  b.Prop("AcceptDisconnected", &TSoundcards::AcceptDisconnected, &TSoundcards::AcceptDisconnectedSet).Default(false);
  b.Prop("Items", &TSoundcards::Items);
}

TSoundcards::TSoundcards(TkyxPersistent* AOwner) : TkyxRTTI_Object_Collection<TSoundcard>(AOwner) {
  FItems = Create<TkyxRTTI_PersistentObjectList>(
      this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TSoundcards::ItemCreate));
}

void TSoundcards::AfterConstruction() {
  TkyxRTTI_Object_Collection<TSoundcard>::AfterConstruction();
  // Keeps the list in caption order when a card is renamed.
  ChangeNotificationsGet()->Add(TSoundcard::StaticClass(), {"Caption"},
                                TNotifyEvent::Of(this, &TSoundcards::SoundcardCaptionChanged));
}

void TSoundcards::BeforeDestruction() {
  TkyxRTTI_Object_Collection<TSoundcard>::BeforeDestruction();
  // The controller goes before the cards. Its own clean-up ends the endpoint notifications, which
  // would otherwise try to register cards in a list that is being taken apart.
  delete FController;
  FController = nullptr;
  delete FItems;
  FItems = nullptr;
}

TSoundcards::~TSoundcards() {
  delete FController;
  delete FItems;
}

// Items made on behalf of FItems belong to this list, as do those made by CardLoadGuarded.
TkyxRTTI_Object_Default* TSoundcards::ItemCreate(TkyxPersistent*, int32_t) { return Create<TSoundcard>(this); }

// FItems is null once destruction has begun, and the list then reads as empty.
int32_t TSoundcards::CountGet() const { return FItems == nullptr ? 0 : FItems->CountGet(); }

TSoundcard* TSoundcards::ItemGet(int32_t AIndex) const {
  if (FItems == nullptr || AIndex < 0 || AIndex >= FItems->CountGet())
    throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  // The cast is unchecked, so nothing but TSoundcard objects may enter FItems.
  return static_cast<TSoundcard*>(FItems->ItemTGet(AIndex));
}

int32_t TSoundcards::IndexOf(TSoundcard* ASoundcard) const {
  return FItems == nullptr ? -1 : FItems->IndexOf(ASoundcard);
}

// Matches with exact case and returns the first hit, or -1.
int32_t TSoundcards::IndexOfID(const std::string& AID) const {
  for (int32_t i = 0; i < CountGet(); ++i)
    if (ItemGet(i)->ID() == AID) return i;
  return -1;
}

// ASoundcard is written on success alone; callers have to set it beforehand if they read it after
// a failure.
bool TSoundcards::Find(const std::string& AID, TSoundcard*& ASoundcard) const {
  const int32_t index = IndexOfID(AID);
  if (index < 0) return false;
  ASoundcard = ItemGet(index);
  return true;
}

bool TSoundcards::FindSimilarConnected(TSoundcard* ASoundcard, TSoundcard*& ASimilarSoundcard) const {
  if (ASoundcard == nullptr) return false;
  if (ASoundcard->Connected()) {
    ASimilarSoundcard = ASoundcard;
    return true;
  }
  struct TSearchRecord {
    TSoundcard* Soundcard;
    bool SameVersion;
    bool SameLocation;
  };
  std::vector<TSearchRecord> candidates;
  for (int32_t i = 0; i < CountGet(); ++i) {
    TSoundcard* card = ItemGet(i);
    // InstanceID and driver description must both match; driver version and location merely rank
    // the cards that pass.
    if (!card->Connected() || card->InstanceID() != ASoundcard->InstanceID() ||
        card->DriverDescription() != ASoundcard->DriverDescription())
      continue;
    const TSearchRecord record{card, card->DriverVersion() == ASoundcard->DriverVersion(),
                               card->LocationInfo() == ASoundcard->LocationInfo()};
    // Nothing can rank higher than a match in both, so the search ends here.
    if (record.SameVersion && record.SameLocation) {
      ASimilarSoundcard = card;
      return true;
    }
    candidates.push_back(record);
  }
  if (candidates.empty()) return false;
  // Location outranks version. With card A at another location with driver 2.0, and card B at the
  // same location with driver 1.0, B is chosen; if B's location differed too, A would win.
  const bool anySameLocation =
      std::any_of(candidates.begin(), candidates.end(), [](const TSearchRecord& r) { return r.SameLocation; });
  TSoundcard* chosen = nullptr;
  for (const TSearchRecord& record : candidates) {
    if (anySameLocation && !record.SameLocation) continue;
    // The strict comparison keeps the earlier card of the list when versions are equal.
    if (chosen == nullptr || VersionTextCompare(record.Soundcard->DriverVersion(), chosen->DriverVersion()) > 0)
      chosen = record.Soundcard;
  }
  ASimilarSoundcard = chosen;
  return true;
}

std::string TSoundcards::DataFilePathGet() { return SoundcardsFolderGet() + CSoundcardsListFileName; }

// Adds a card and loads its file; on failure it reports the error, takes the card out again and
// returns null, so that one damaged file does not stop the others. AIndex serves the error message
// alone.
TSoundcard* TSoundcards::CardLoadGuarded(const std::string& AID, int32_t AIndex, bool ALocked) {
  auto* card = Create<TSoundcard>(this);
  FItems->Add(card);
  try {
    // The list file's reader asks for the lock, which also covers the "ID" announcement, so the
    // card is not marked as modified. The folder scan and the hardware pass load without it, and
    // their cards count as changed.
    if (ALocked) {
      TkyxPropertyChangeNotifications* changes = card->PropertyChangeNotifications();
      changes->Lock();
      try {
        card->IDSet(AID);
      } catch (...) {
        changes->Unlock();
        throw;
      }
      changes->Unlock();
    } else {
      card->IDSet(AID);
    }
    return card;
  } catch (const std::exception& e) {
    // The message is built before the card is removed, because it reads the card's caption and
    // path.
    const Exception failure(scLoadFailedMessage(AIndex, AID, card->Caption(), card->DataFilePath(), e.what()));
    ApplicationExceptionReport(failure);
    // FilesScan and EndpointRegister check this set, so the failure is not reported again at each
    // pass.
    FLoadFailedIds.insert(AID);
    FItems->Remove(card);
    return nullptr;
  }
}

void TSoundcards::Load() {
  const std::string listFile = DataFilePathGet();
  // Cleared before the list file is read, as reading it can already add failures. Cards that
  // failed earlier get a new attempt this way.
  FLoadFailedIds.clear();
  try {
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, this, "", listFile, "");
  } catch (const std::exception& e) {
    // A list file that cannot be read leaves the cards the scan finds.
    ApplicationExceptionReport(e);
  }
  // Reading the list file is not a change to save, so the counters restart here. What the scan
  // adds or removes afterwards does count.
  FModified.ChangeCount = 0;
  FModified.ResetCount = 0;
  FilesScan(SoundcardsFolderGet());
  // When the scan changed nothing, the order from the list file stays, including one arranged by
  // hand.
  if (FModified.ChangeCount > 0) Sort();
}

// Brings the list in line with the card files below AFolder: files without a card are loaded, and
// cards without a file are dropped from memory.
void TSoundcards::FilesScan(const std::string& AFolder) {
  std::string root = AFolder;
  if (root.empty() || root.back() != '/') root += '/';
  std::vector<std::string> files;
  std::vector<std::string> skipped;
  // A missing folder is treated like an empty one.
  if (std::filesystem::is_directory(root)) scCardFilesFind(root.substr(0, root.size() - 1), files, skipped);
  const std::string ext = CSoundcardFileExt;
  std::unordered_set<std::string> ids;
  // A set of the present IDs spares a search through the whole list for each file.
  for (int32_t i = 0; i < CountGet(); ++i) ids.insert(ItemGet(i)->ID());
  // Lower-case: a file system that ignores case finds a card's file under
  // either spelling.
  std::unordered_set<std::string> found;
  for (const std::string& file : files) {
    // The length test comes first, since the subtraction for the extension would wrap around for a
    // shorter text.
    if (file.size() < root.size() + ext.size() || file.compare(0, root.size(), root) != 0 ||
        file.compare(file.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    // With the root "/s/", the file "/s/USB/VID_1/7" plus extension gives "USB/VID_1/7" here, and
    // the loop below turns it into the ID "USB\VID_1\7".
    const std::string relative = file.substr(root.size(), file.size() - root.size() - ext.size());
    std::string id;
    bool valid = true;
    const std::vector<std::string> names = scSplit(relative, '/');
    for (size_t i = 0; i < names.size() && valid; ++i) {
      std::string component;
      valid = SoundcardPathComponentDecode(names[i], component);
      if (i > 0) id += '\\';
      id += component;
    }
    if (!valid) continue;  // not a name this folder's files are given
    // Recorded before the next test, so that the file of a card already in the list counts as
    // found and the card survives the final pass.
    found.insert(LowerCase(file));
    if (ids.count(id) > 0 || FLoadFailedIds.count(id) > 0) continue;
    if (CardLoadGuarded(id, CountGet(), false) != nullptr) ids.insert(id);
  }
  // Cards whose file was not found go, in one pass from the end; a card
  // below a folder the scan could not read is kept.
  for (int32_t i = CountGet() - 1; i >= 0; --i) {
    TSoundcard* card = ItemGet(i);
    const std::string path = card->DataFilePath();
    if (path.empty()) continue;  // never stored: kept
    if (found.count(LowerCase(path)) > 0) continue;
    if (std::any_of(skipped.begin(), skipped.end(),
                    [&](const std::string& folder) { return path.compare(0, folder.size(), folder) == 0; }))
      continue;
    // Announced while the card still exists, so that listeners can read it.
    FItems->PropertyChanged(card, "ItemRemoved");
    FItems->Delete(i);
  }
}

// Writes the list file if the list has changed, then the cards that are marked as modified.
void TSoundcards::Save() {
  if (FModified.ChangeCount > 0) {
    TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, this, "", DataFilePathGet(), "");
    ++FModified.ResetCount;
    // Reset after the write, so a list file that could not be written is tried again by the next
    // Save.
    FModified.ChangeCount = 0;
  }
  for (int32_t i = 0; i < CountGet(); ++i) {
    TSoundcard* card = ItemGet(i);
    if (card->DataFilePath().empty()) {
      // Reported, kept in the list file; the other cards are written.
      try {
        card->Save();
      } catch (...) {
        scReportCurrent();
      }
      continue;
    }
    // An error while writing a card that does have a path goes to the caller.
    card->Save();
  }
}

TSoundcard* TSoundcards::Add(TSoundcard* AItem) {
  FItems->Add(AItem);
  return AItem;
}

void TSoundcards::Remove(TSoundcard* AItem) {
  // The file goes first, because its path comes from the card's ID. If it stayed on disk, the next
  // scan would bring the card back.
  AItem->DataFileDelete();
  FItems->Remove(AItem);
}

// Takes the cards out of memory and leaves their files on disk, unlike Remove. Going from the end
// avoids shifting the remaining items.
void TSoundcards::Clear() {
  while (CountGet() > 0) FItems->Remove(ItemGet(CountGet() - 1));
}

void TSoundcards::Move(int32_t AFromIndex, int32_t AToIndex) {
  ItemGet(AFromIndex);  // EListError outside the list
  FItems->Move(AFromIndex, AToIndex);  // announces "ItemMoved" with the card
}

// Captions are compared byte by byte, so upper-case ASCII letters sort before lower-case ones.
// Positions change here, so an index should not be kept across a caption change.
void TSoundcards::Sort() {
  FItems->Sort([](TkyxRTTI_Object_Default* A, TkyxRTTI_Object_Default* B) {
    return static_cast<TSoundcard*>(A)->Caption().compare(static_cast<TSoundcard*>(B)->Caption());
  });
}

void TSoundcards::SoundcardCaptionChanged(TObject*) { Sort(); }

TSoundcards::_tController* TSoundcards::Controller() {
  // Created on first use. DeviceStateUpdate casts the result to this class without a check, so
  // another class here would break it.
  if (FController == nullptr) FController = Create<TSoundcardsControllerImpl>(this);
  return FController;
}

void TSoundcards::HardwareCheck() { Controller()->HardwareCheck(); }

// Stores the mixer state of a device's path into APath or puts it back. An input is looked up by
// its software endpoint and an output by its hardware endpoint, so that endpoint has to be known
// to the matching role.
void TSoundcards::DeviceStateUpdate(TSoundcardDevice* ADevice, TkyxSonyxworkPath* APath,
                                    TSoundcardDeviceEndpointsStateUpdateAction AAction) {
  SC_ASSERT(ADevice != nullptr && APath != nullptr);
  auto* controller = static_cast<TSoundcardsControllerImpl*>(Controller());
  TkyxEndpointInfo* info = nullptr;
  if (dynamic_cast<TSoundcardInput*>(ADevice) != nullptr)
    info = controller->Controller()->AppInput()->ItemGetAssert(ADevice->SoftwareEndpoint());
  else if (dynamic_cast<TSoundcardOutput*>(ADevice) != nullptr)
    info = controller->Controller()->Stimulus()->ItemGetAssert(ADevice->HardwareEndpoint());
  else
    throw EkyxNotImplemented(ADevice, "..DeviceStateUpdate");
  switch (AAction) {
    case sdesuaStore: {
      // The path is read afresh, so that the stored state is the present one.
      info->PathGet()->Refresh();
      // The role's path leaves out what lies beyond a control that cuts the
      // line (a mute that is on, an input the multiplexer does not select):
      // that control and the ones behind it are what a measurement's start
      // opens and turns up. The stored state walks the same points without
      // leaving the cut branches out, so that their controls come back too.
      IRef<TkyxSonyxworkConnectionPointAcceptFunc> filter = TkyxSonyxworkConnectionPointFilter::Accept(
          TkyxSonyxworkConnectionPointFilter::_tAcceptFuncImpl_Method::_tImpl::Of(
              info, &TkyxEndpointInfo::PathConnectionPointAccept));
      // A temporary controller over the full path; the smart pointer frees it even if the copy
      // below raises.
      const std::unique_ptr<TkyxSonyxworkPathController> whole(
          Create<TkyxSonyxworkPathController>(info->Target(), filter.get(), false));
      APath->Assign(whole.get());
      return;
    }
    case sdesuaRestore:
      info->PathGet()->Assign(APath);
      return;
  }
  // Reached for a value outside the two actions, as both cases return.
  throw EkyxCaseExpressionNotHandled(this, "DeviceStateUpdate", "Invalid action", int32_t(AAction));
}

void TSoundcards::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  TkyxPropertyChangeNotifications* notifications = PropertyChangeNotificationsExisting();
  if (!InDestroy() && (notifications == nullptr || !notifications->Locked())) {
    // Plugging a device in or out, or another program blocking it, alters nothing that the list
    // file holds, so those two changes of a device do not cause a save.
    const bool deviceState = (APropertyName == "Connected" || APropertyName == "Blocked") &&
                             dynamic_cast<TSoundcardDevice*>(AInitiator) != nullptr;
    if (!deviceState) ++FModified.ChangeCount;
  }
  TkyxRTTI_Object_Collection<TSoundcard>::DoPropertyChanged(AInitiator, APropertyName);
}

// --- TSoundcardsControllerImpl --------------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcardsControllerImpl) {}

TSoundcardsControllerImpl::TSoundcardsControllerImpl(TkyxPersistent* AOwner) : TSoundcards::_tController(AOwner) {}

void TSoundcardsControllerImpl::BeforeDestruction() {
  TSoundcards::_tController::BeforeDestruction();
  if (FController != nullptr) {
    // The item lists hold a handler that points at this object, so it is removed from both roles
    // before the measurement controller is deleted.
    for (TkyxEndpointInfoController* role :
         {static_cast<TkyxEndpointInfoController*>(FController->Response()),
          static_cast<TkyxEndpointInfoController*>(FController->Stimulus())})
      role->EndpointsGet()->Items()->PropertyChangeNotificationRemove(this);
  }
  delete FController;
  FController = nullptr;
}

TSoundcardsControllerImpl::~TSoundcardsControllerImpl() { delete FController; }

TkyxMeasurementController* TSoundcardsControllerImpl::Controller() {
  if (FController != nullptr) return FController;
  FController = Create<TkyxMeasurementController>();
  TSoundcards* list = List();
  // Set before the endpoints are assigned, so the choice is already in place when they arrive.
  FController->AcceptDisconnectedSet(list != nullptr && list->AcceptDisconnected());
  try {
    // A failure is reported and the controller is kept without endpoints. Later calls return this
    // same object and do not repeat the assignment.
    FController->EndpointsSet(Endpoints());
  } catch (...) {
    scReportCurrent();
  }
  // Subscribed after the endpoints are assigned, so those already present are not handled here;
  // HardwareCheck walks through them.
  for (TkyxEndpointInfoController* role : {static_cast<TkyxEndpointInfoController*>(FController->Response()),
                                           static_cast<TkyxEndpointInfoController*>(FController->Stimulus())})
    role->EndpointsGet()->Items()->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TSoundcardsControllerImpl::EndpointsChanged));
  return FController;
}

// Registers the endpoints of both roles. The controller must be owned by a card list, as the list
// is used without a test.
void TSoundcardsControllerImpl::HardwareCheck() {
  TSoundcards* list = List();
  const int64_t before = list->Modified().Count();
  TkyxMeasurementController* controller = Controller();
  for (TkyxEndpointInfoController* role : {static_cast<TkyxEndpointInfoController*>(controller->Response()),
                                           static_cast<TkyxEndpointInfoController*>(controller->Stimulus())}) {
    IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = role->EndpointsGet();
    for (int32_t i = 0; i < infos->CountGet(); ++i) {
      // Guarded one by one, so an endpoint that fails is reported and the rest are still
      // registered.
      try {
        EndpointRegister(infos->ItemGet(i));
      } catch (...) {
        scReportCurrent();
      }
    }
  }
  // With hardware that is already known the count does not move, and nothing is written.
  if (list->Modified().Count() != before) list->Save();
}

void TSoundcardsControllerImpl::EndpointsChanged(TObject*, TObject*, TObject* AInitiator,
                                                 const std::string& APropertyName) {
  // Endpoints that disappear are not handled here: the card stays in the list.
  if (APropertyName != "ItemAdded") return;
  auto* info = dynamic_cast<TkyxEndpointInfo*>(AInitiator);
  if (info == nullptr) return;
  // Errors, including those of the save, are reported here and do not travel back into the list
  // that sent the notification.
  try {
    TSoundcards* list = List();
    const int64_t before = list->Modified().Count();
    EndpointRegister(info);
    if (list->Modified().Count() != before) list->Save();
  } catch (...) {
    scReportCurrent();
  }
}

// Follows the chain from endpoint to pin, interface and device, then finds or creates the matching
// card and device entry. A missing link ends the registration quietly, before the list is touched.
void TSoundcardsControllerImpl::EndpointRegister(TkyxEndpointInfo* AEndpointInfo) {
  SC_ASSERT(AEndpointInfo != nullptr && AEndpointInfo->IsTargetValid());
  TkyxSonyx_MeasurementHostEndpoint* endpoint = AEndpointInfo->Target();
  TkyxSonyx_MeasurementHostDevicePin* pin = endpoint->AssociatedPin();
  if (pin == nullptr) return;
  const bool capture = dynamic_cast<TkyxEndpointInfoController_Response*>(AEndpointInfo->ControllerGet()) != nullptr;
  // The category filter concerns capture alone; render pins pass whatever their category.
  if (capture && !CapturePinCategoryAccept(pin->CategoryIdGet())) return;
  TkyxSonyx_MeasurementHostDeviceInterface* intf = pin->InterfaceGet();
  if (intf == nullptr) return;
  TkyxSonyx_MeasurementHostDevice* device = intf->Device();
  if (device == nullptr) return;
  TSoundcards* list = List();
  TSoundcard* card = nullptr;
  if (!list->Find(device->InstanceId(), card)) {
    // A card whose file does not load stays out of the list, is reported
    // once, and its file is left as it is.
    if (list->FLoadFailedIds.count(device->InstanceId()) > 0) return;
    card = list->CardLoadGuarded(device->InstanceId(), list->CountGet(), false);
    if (card == nullptr) return;
    // Reached for a card that was not in the list. A known card keeps its caption and driver
    // texts, so a caption changed by the user is not overwritten.
    card->HostDeviceAssign(device);
  }
  TSoundcardDevices* devices = capture ? static_cast<TSoundcardDevices*>(card->Inputs())
                                       : static_cast<TSoundcardDevices*>(card->Outputs());
  const std::string id = SoundcardDeviceIdOfPin(pin);
  TSoundcardDevice* dev = nullptr;
  // A known device is reused, so its stored settings survive and just its endpoints are attached
  // below.
  if (!devices->Find(id, dev)) {
    dev = devices->Add();
    dev->IDSet(id);
  }
  pin->JacksCheckRefresh();
  // Done on every registration, since the endpoint objects belong to the running session and the
  // stored ID alone does not lead to them.
  dev->HardwareEndpointSet(endpoint);
  if (TkyxSonyx_MeasurementHostDevicePin* softwarePin = endpoint->SoftwarePinGet()) {
    TkyxSonyx_MeasurementHostEndpoints* endpoints = Endpoints();
    auto* software = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint_Software*>(
        endpoints == nullptr ? nullptr : endpoints->ByPinGet(softwarePin));
    // A software pin has to have its endpoint in the same configuration. The assertion also
    // catches a configuration without endpoints.
    SC_ASSERT(software != nullptr);
    dev->SoftwareEndpointSet(software);
  }
}

// --- TSoundcards_PlainText_ClassHandler -------------------------------------------------

KYX_IMPLEMENT_CLASS(TSoundcards_PlainText_ClassHandler) {}

// Stores the order and IDs of the cards, while each card's data is in its own file. A list of two
// cards is written as "Count" with the value 2 and the keys "0" and "1", each holding one encoded
// ID.
void TSoundcards_PlainText_ClassHandler::ObjectStore(TkyxRTTI_ObjectStorage* AStorage,
                                                     TkyxRTTI_ObjectStoreDirection ADirection, TObject* AObject,
                                                     const std::string& AObjectName) {
  auto* list = dynamic_cast<TSoundcards*>(AObject);
  // Both types are checked here, which is what permits the static cast of the storage below.
  SC_ASSERT(list != nullptr && dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage) != nullptr);
  TPlainText* text = static_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage)->PlainText();
  if (ADirection == kyxosdSave) {
    const int32_t count = list->CountGet();
    if (count > 0) text->WriteInteger(AObjectName, "Count", count);
    for (int32_t i = 0; i < count; ++i) {
      TSoundcard* card = list->ItemGet(i);
      text->WriteString(AObjectName, std::to_string(i), scListValueEncode(card->ID()));
    }
    return;
  }
  SC_ASSERT(ADirection == kyxosdLoad);
  // The count is checked before the list changes: a count past the storage's
  // limit raises and leaves the cards as they were.
  const int32_t count = CountRead(AStorage, list, AObjectName);
  // Removes the cards from memory without deleting their files, which the loop below reads again.
  list->Clear();
  // A repeated ID is skipped at its second occurrence, so one card file gives one card.
  std::unordered_set<std::string> ids;
  for (int32_t i = 0; i < count; ++i) {
    std::string id;
    // A missing key, or a value this list never writes, names no card.
    if (!scListValueDecode(text->ReadString(AObjectName, std::to_string(i), ""), id) || id.empty() ||
        !ids.insert(id).second)
      continue;
    // Loaded under the lock, because reading the list is no change to save. A card that fails is
    // reported with its position in the file, and the loop goes on.
    list->CardLoadGuarded(id, i, true);
  }
}

std::vector<std::string> TSoundcards_PlainText_ClassHandler::ObjectProperties() { return {"Items"}; }

// Together with ObjectProperties this excludes "Items" from the general property storage, as
// ObjectStore handles the cards itself.
TkyxRTTI_ObjectPropertiesAction TSoundcards_PlainText_ClassHandler::ObjectPropertiesAction() { return kyxopaIgnore; }

// --- Module registration ----------------------------------------------------------------

namespace {

// The flat names of six identifiers, checked when the module registers.
void scInstanceIdToFileNameCheck() {
  // These pairs pin down the reduction rules of InstanceIdToFileName. The Bluetooth sample covers
  // a first half that wins by length and a token with two hex halves, and the FOCUSRITEUSB sample
  // covers a colon that becomes a dot. A change to the rules has to keep them matching.
  static const struct {
    const char* Id;
    const char* Name;
  } checks[] = {
      {"FOCUSRITEUSB\\AUDIO&ADAPTER\\1&21E4188B&0&ID:0000000012358016",
       "FOCUSRITEUSB-AUDIO.ADAPTER-1.21E4188B.0.ID.0000000012358016"},
      {"USB\\VID_040D&PID_3417&MI_00\\6&F1B3E2D&0&0000", "USB-040D.3417.00-6.F1B3E2D.0.0000"},
      {"HDAUDIO\\FUNC_01&VEN_14F1&DEV_5067&SUBSYS_1179FFD1&REV_1003\\4&14F5BF9F&0&0001",
       "HDAUDIO-01.14F1.5067.1179FFD1.1003-4.14F5BF9F.0.0001"},
      {"BTHENUM\\{0000110B-0000-1000-8000-00805F9B34FB}_VID&00010039_PID&13A4\\6&1E444613&1&001167001341_C00000000",
       "BTHENUM-0000110B.0000.1000.8000.00805F9B34FB.00010039.13A4-6.1E444613.1.001167001341.C00000000"},
      {"USB\\VID_040D&PID_3417&MI_00\\8&24F29387&0&0000", "USB-040D.3417.00-8.24F29387.0.0000"},
      {"ACPI\\80860F28\\1", "ACPI-80860F28-1"},
  };
  for (const auto& check : checks)
    SC_ASSERT(InstanceIdToFileName(check.Id) == check.Name);
}

void SoundcardsInitialize() {
  ModuleTextsRegister({
      {"SSoundcardReference_Invalid", &SSoundcardReference_Invalid},
      {"SSoundcardInputReference_Invalid", &SSoundcardInputReference_Invalid},
      {"SSoundcardOutputReference_Invalid", &SSoundcardOutputReference_Invalid},
      {"SSoundcardDeviceLevelUnit_V", &SSoundcardDeviceLevelUnit_V},
      {"SSoundcardDeviceLevelUnit_dBV", &SSoundcardDeviceLevelUnit_dBV},
  });
  TkyxRTTI_ObjectStorage_ClassHandlers* handlers = TkyxRTTI_ObjectStorage_ClassHandlers::Instance();
  int32_t index = -1;
  bool inherited = false;
  // An inherited handler was registered for an ancestor class and would not treat the cards as
  // this one does, so it does not count as present. The test also prevents a second registration
  // when the module is initialised again.
  if (!handlers->IsClassRegistered(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TSoundcards::StaticClass(), index,
                                   inherited) ||
      inherited)
    handlers->ClassRegister(TkyxRTTI_ObjectStorage_PlainText::StaticClass(), TSoundcards::StaticClass(),
                            TSoundcards_PlainText_ClassHandler::StaticClass());
}

}  // namespace

void Soundcards_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // A repeated call ends here and skips the name check as well.
  if (units->IsUnitRegistered("Soundcards")) return;
  units->UnitRegister("Soundcards", &SoundcardsInitialize, nullptr, 2, false);
  scInstanceIdToFileNameCheck();
}

}  // namespace kyx
