// The add-on's settings as Kodi keeps them: definitions and defaults from the add-on's
// resources/settings.xml (format version 1), the user's values in <profile>/settings.xml
// (Kodi's stored format version 2), typed access that refuses a get or set of the wrong type,
// and atomic persistence on every change.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelto::host
{

enum class SettingType
{
  String, // string, path, date, time, addon, urlencodedstring, list types
  Boolean,
  Integer,
  Number,
  Action // type="action": a button without a value, never stored
};

const char* SettingTypeName(SettingType type);

struct SettingOption
{
  std::string label;
  std::string value;
};

struct SettingDefinition
{
  std::string id;
  SettingType type = SettingType::String;
  std::string typeName; // as written in the definition, e.g. "string", "path"
  std::string defaultValue;
  int level = 0; // 4 = internal, never shown
  std::string label;
  std::string help;
  std::string parent;
  std::string category;
  std::string group;
  std::string controlType;   // edit, toggle, spinner, list, slider, button, ...
  std::string controlFormat; // string, integer, action, ...
  bool hiddenInput = false;  // <control><hidden>true</hidden>: password masking
  bool allowEmpty = false;
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<double> step;
  std::vector<SettingOption> options;
  std::string actionData; // <data> of an action button

  // A string setting shown as an action button: pressing it delivers `actionData`.
  bool IsActionButton() const
  {
    return type == SettingType::String && controlType == "button" && controlFormat == "action";
  }
};

// One row of the settings listing.
struct SettingEntry
{
  std::string id;
  std::string typeName;
  std::string value;
  std::string defaultValue;
  bool isDefault = true;
  bool secret = false; // credentials: never print the value
  bool defined = true; // false for a stored value without a definition
  const SettingDefinition* definition = nullptr;
};

// What opening the stored values found. A corrupt file is kept aside and defaults are used.
struct SettingsLoadReport
{
  bool corrupt = false;
  std::string keptAsidePath;
  std::vector<std::string> warnings;
};

class Settings
{
public:
  Settings() = default;
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Definitions from an add-on's resources/settings.xml.
  bool LoadDefinitions(const std::string& path, std::string& error);
  bool ParseDefinitions(const std::string& xml, std::string& error);

  // Reads the stored values from `valuesFile` (missing file: all defaults) and keeps the
  // path for later writes.
  SettingsLoadReport OpenValues(const std::string& valuesFile);

  const std::vector<SettingDefinition>& Definitions() const { return m_definitions; }
  const SettingDefinition* Find(const std::string& id) const;
  bool IsSecret(const std::string& id) const;
  std::string ValuesFile() const;

  // Checks `text` against the definition's type and gives the stored form ("true"/"false",
  // decimal numbers). The error names the key and the expected type.
  bool Normalize(const std::string& id, const std::string& text, std::string& normalized,
                 std::string& error) const;

  // Typed access as the add-on sees it. False with a reason for unknown keys and type mismatches.
  bool GetBool(const std::string& id, bool& value, std::string& error) const;
  bool GetInt(const std::string& id, int& value, std::string& error) const;
  bool GetFloat(const std::string& id, float& value, std::string& error) const;
  bool GetString(const std::string& id, std::string& value, std::string& error) const;
  bool SetBool(const std::string& id, bool value, std::string& error);
  bool SetInt(const std::string& id, int value, std::string& error);
  bool SetFloat(const std::string& id, float value, std::string& error);
  bool SetString(const std::string& id, const std::string& value, std::string& error);

  // Validates, stores and persists a value given as text (as pvrhost --set does).
  bool SetFromText(const std::string& id, const std::string& text, std::string& error);

  // The current value as stored text (the default when nothing is stored); nullopt when unknown.
  std::optional<std::string> ValueText(const std::string& id) const;
  // The value as written in the stored file (nullopt when the file has no entry).
  std::optional<std::string> StoredText(const std::string& id) const;

  std::vector<SettingEntry> Entries() const;

  // Writes the values file now (normally done by every setter).
  bool Persist(std::string& error);

  // The stored-values document for the current state.
  std::string Serialize() const;

  static std::string FormatFloat(double value);

private:
  bool SetTyped(const std::string& id, SettingType type, const std::string& text,
                std::string& error);
  bool PersistLocked(std::string& error);
  std::string SerializeLocked() const;
  std::string EffectiveLocked(const SettingDefinition& definition) const;

  std::vector<SettingDefinition> m_definitions;
  std::map<std::string, size_t> m_index;

  mutable std::mutex m_mutex;
  std::string m_valuesFile;
  std::map<std::string, std::string> m_values; // stored values by id
  std::vector<std::string> m_undefinedOrder;   // stored ids without a definition, kept as read
};

} // namespace zelto::host
