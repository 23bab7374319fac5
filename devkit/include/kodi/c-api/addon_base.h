/*
 * Stand-in for the plain C interface between a Kodi host and a binary add-on.
 * Everything here is a plain C record or function table; strings cross the boundary as
 * `const char*` valid for the duration of the call. Strings the host allocates for the
 * add-on (`char*` results) are released through `free_string`.
 */
#ifndef ZELTO_DEVKIT_C_API_ADDON_BASE_H
#define ZELTO_DEVKIT_C_API_ADDON_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ATTR_DLL_EXPORT __attribute__((visibility("default")))

typedef void* KODI_HANDLE;
typedef void* KODI_ADDON_HDL;
typedef void* KODI_ADDON_INSTANCE_HDL;
typedef void* KODI_FILE_HDL;
typedef void* KODI_PROGRESS_HDL;

typedef enum ADDON_STATUS
{
  ADDON_STATUS_OK = 0,
  ADDON_STATUS_LOST_CONNECTION = 1,
  ADDON_STATUS_NEED_RESTART = 2,
  ADDON_STATUS_NEED_SETTINGS = 3,
  ADDON_STATUS_UNKNOWN = 4,
  ADDON_STATUS_PERMANENT_FAILURE = 5,
  ADDON_STATUS_NOT_IMPLEMENTED = 6
} ADDON_STATUS;

typedef enum AddonLog
{
  ADDON_LOG_DEBUG = 0,
  ADDON_LOG_INFO = 1,
  ADDON_LOG_WARNING = 2,
  ADDON_LOG_ERROR = 3,
  ADDON_LOG_FATAL = 4
} AddonLog;

typedef enum QueueMsg
{
  QUEUE_INFO = 0,
  QUEUE_WARNING = 1,
  QUEUE_ERROR = 2,
  QUEUE_OWN_STYLE = 3
} QueueMsg;

/* Add-on type ids, as used by the version queries and instance creation. */
typedef enum ADDON_TYPE
{
  ADDON_GLOBAL_MAIN = 0,
  ADDON_GLOBAL_GUI = 1,
  ADDON_GLOBAL_AUDIOENGINE = 2,
  ADDON_GLOBAL_GENERAL = 3,
  ADDON_GLOBAL_NETWORK = 4,
  ADDON_GLOBAL_FILESYSTEM = 5,
  ADDON_GLOBAL_TOOLS = 6,
  ADDON_INSTANCE_AUDIODECODER = 102,
  ADDON_INSTANCE_AUDIOENCODER = 103,
  ADDON_INSTANCE_GAME = 104,
  ADDON_INSTANCE_INPUTSTREAM = 105,
  ADDON_INSTANCE_PERIPHERAL = 106,
  ADDON_INSTANCE_PVR = 107,
  ADDON_INSTANCE_SCREENSAVER = 108,
  ADDON_INSTANCE_VISUALIZATION = 109,
  ADDON_INSTANCE_VFS = 110,
  ADDON_INSTANCE_IMAGEDECODER = 111,
  ADDON_INSTANCE_VIDEOCODEC = 112,
  ADDON_INSTANCE_SHADER_PRESET = 113
} ADDON_TYPE;

/* HTTP option kinds for curl_add_option. */
typedef enum CURLOptiontype
{
  ADDON_CURL_OPTION_OPTION = 0,
  ADDON_CURL_OPTION_PROTOCOL = 1,
  ADDON_CURL_OPTION_CREDENTIALS = 2,
  ADDON_CURL_OPTION_HEADER = 3
} CURLOptiontype;

/* Open flags of the file layer. */
typedef enum OpenFileFlags
{
  ADDON_READ_TRUNCATED = 0x01,
  ADDON_READ_CHUNKED = 0x02,
  ADDON_READ_CACHED = 0x04,
  ADDON_READ_NO_CACHE = 0x08,
  ADDON_READ_BITRATE = 0x10,
  ADDON_READ_MULTI_STREAM = 0x20,
  ADDON_READ_AUDIO_VIDEO = 0x40,
  ADDON_READ_AFTER_WRITE = 0x80,
  ADDON_READ_REOPEN = 0x100
} OpenFileFlags;

/* What get_property_value reads from an opened HTTP file. */
typedef enum FilePropertyTypes
{
  ADDON_FILE_PROPERTY_RESPONSE_PROTOCOL = 0, /* the status line, e.g. "HTTP/1.1 401 Unauthorized" */
  ADDON_FILE_PROPERTY_RESPONSE_HEADER = 1,
  ADDON_FILE_PROPERTY_CONTENT_TYPE = 2,
  ADDON_FILE_PROPERTY_CONTENT_CHARSET = 3,
  ADDON_FILE_PROPERTY_MIME_TYPE = 4,
  ADDON_FILE_PROPERTY_EFFECTIVE_URL = 5
} FilePropertyTypes;

/* What the host offers to the add-on. The first argument of every call is `kodiBase`. */
typedef struct AddonToKodiFuncTable_Addon
{
  KODI_HANDLE kodiBase;

  /* general */
  void (*addon_log_msg)(KODI_HANDLE kodiBase, int level, const char* msg);
  char* (*get_addon_path)(KODI_HANDLE kodiBase);
  char* (*get_user_path)(KODI_HANDLE kodiBase);
  char* (*get_localized_string)(KODI_HANDLE kodiBase, long labelId);
  bool (*queue_notification)(KODI_HANDLE kodiBase,
                             int type,
                             const char* header,
                             const char* message,
                             const char* imageFile,
                             unsigned int displayTime,
                             bool withSound,
                             unsigned int messageTime);
  bool (*is_addon_available)(KODI_HANDLE kodiBase, const char* id, char** version, bool* enabled);
  void (*free_string)(KODI_HANDLE kodiBase, char* str);

  /* settings of the add-on */
  bool (*get_setting_bool)(KODI_HANDLE kodiBase, const char* id, bool* value);
  bool (*get_setting_int)(KODI_HANDLE kodiBase, const char* id, int* value);
  bool (*get_setting_float)(KODI_HANDLE kodiBase, const char* id, float* value);
  bool (*get_setting_string)(KODI_HANDLE kodiBase, const char* id, char** value);
  bool (*set_setting_bool)(KODI_HANDLE kodiBase, const char* id, bool value);
  bool (*set_setting_int)(KODI_HANDLE kodiBase, const char* id, int value);
  bool (*set_setting_float)(KODI_HANDLE kodiBase, const char* id, float value);
  bool (*set_setting_string)(KODI_HANDLE kodiBase, const char* id, const char* value);

  /* file layer: local files, special:// paths and HTTP(S) */
  KODI_FILE_HDL (*open_file)(KODI_HANDLE kodiBase, const char* path, unsigned int flags);
  KODI_FILE_HDL (*open_file_for_write)(KODI_HANDLE kodiBase, const char* path, bool overwrite);
  ssize_t (*read_file)(KODI_HANDLE kodiBase, KODI_FILE_HDL file, void* buffer, size_t size);
  ssize_t (*write_file)(KODI_HANDLE kodiBase, KODI_FILE_HDL file, const void* buffer, size_t size);
  int64_t (*seek_file)(KODI_HANDLE kodiBase, KODI_FILE_HDL file, int64_t position, int whence);
  int64_t (*get_file_position)(KODI_HANDLE kodiBase, KODI_FILE_HDL file);
  int64_t (*get_file_length)(KODI_HANDLE kodiBase, KODI_FILE_HDL file);
  void (*close_file)(KODI_HANDLE kodiBase, KODI_FILE_HDL file);
  KODI_FILE_HDL (*curl_create)(KODI_HANDLE kodiBase, const char* url);
  bool (*curl_add_option)(
      KODI_HANDLE kodiBase, KODI_FILE_HDL file, int type, const char* name, const char* value);
  bool (*curl_open)(KODI_HANDLE kodiBase, KODI_FILE_HDL file, unsigned int flags);
  /* A property of an opened file; NULL when unknown. Released with free_string. */
  char* (*get_property_value)(KODI_HANDLE kodiBase, KODI_FILE_HDL file, int type, const char* name);
  bool (*file_exists)(KODI_HANDLE kodiBase, const char* path, bool useCache);
  bool (*directory_exists)(KODI_HANDLE kodiBase, const char* path);
  bool (*create_directory)(KODI_HANDLE kodiBase, const char* path);
  bool (*remove_directory)(KODI_HANDLE kodiBase, const char* path);
  bool (*rename_file)(KODI_HANDLE kodiBase, const char* from, const char* to);
  bool (*delete_file)(KODI_HANDLE kodiBase, const char* path);

  /* dialogs */
  bool (*dialog_keyboard_show_and_get_input_with_head)(KODI_HANDLE kodiBase,
                                                        const char* textIn,
                                                        char** textOut,
                                                        const char* heading,
                                                        bool allowEmptyResult,
                                                        bool hiddenInput,
                                                        unsigned int autoCloseMs);
  int (*dialog_select_open)(KODI_HANDLE kodiBase,
                            const char* heading,
                            const char* entries[],
                            unsigned int size,
                            int selected,
                            unsigned int autoCloseMs);
  KODI_PROGRESS_HDL (*dialog_progress_new)(KODI_HANDLE kodiBase);
  void (*dialog_progress_delete)(KODI_HANDLE kodiBase, KODI_PROGRESS_HDL handle);
  void (*dialog_progress_open)(KODI_HANDLE kodiBase, KODI_PROGRESS_HDL handle);
  void (*dialog_progress_set_heading)(KODI_HANDLE kodiBase,
                                      KODI_PROGRESS_HDL handle,
                                      const char* heading);
  void (*dialog_progress_set_line)(KODI_HANDLE kodiBase,
                                   KODI_PROGRESS_HDL handle,
                                   unsigned int line,
                                   const char* text);
  void (*dialog_progress_set_can_cancel)(KODI_HANDLE kodiBase,
                                         KODI_PROGRESS_HDL handle,
                                         bool canCancel);
  bool (*dialog_progress_is_canceled)(KODI_HANDLE kodiBase, KODI_PROGRESS_HDL handle);
  void (*dialog_progress_set_percentage)(KODI_HANDLE kodiBase,
                                         KODI_PROGRESS_HDL handle,
                                         int percentage);
  int (*dialog_progress_get_percentage)(KODI_HANDLE kodiBase, KODI_PROGRESS_HDL handle);
  void (*dialog_progress_show_progress_bar)(KODI_HANDLE kodiBase,
                                            KODI_PROGRESS_HDL handle,
                                            bool show);
} AddonToKodiFuncTable_Addon;

struct KODI_ADDON_INSTANCE_STRUCT;

/* What the add-on fills in during ADDON_Create. */
typedef struct KodiToAddonFuncTable_Addon
{
  void (*destroy)(KODI_ADDON_HDL addon);
  ADDON_STATUS (*create_instance)(KODI_ADDON_HDL addon, struct KODI_ADDON_INSTANCE_STRUCT* instance);
  void (*destroy_instance)(KODI_ADDON_HDL addon, struct KODI_ADDON_INSTANCE_STRUCT* instance);
  ADDON_STATUS (*setting_change_string)(KODI_ADDON_HDL addon, const char* name, const char* value);
  ADDON_STATUS (*setting_change_boolean)(KODI_ADDON_HDL addon, const char* name, bool value);
  ADDON_STATUS (*setting_change_integer)(KODI_ADDON_HDL addon, const char* name, int value);
  ADDON_STATUS (*setting_change_float)(KODI_ADDON_HDL addon, const char* name, float value);
} KodiToAddonFuncTable_Addon;

/* The record handed to ADDON_Create. */
typedef struct AddonGlobalInterface
{
  const char* libBasePath;
  const char* addonId;
  AddonToKodiFuncTable_Addon* toKodi;
  KodiToAddonFuncTable_Addon* toAddon;
  KODI_ADDON_HDL addonBase; /* set by the add-on: its add-on object */
} AddonGlobalInterface;

typedef struct KODI_ADDON_INSTANCE_INFO
{
  int type;
  uint32_t number;
  const char* id;
  const char* version;
  KODI_HANDLE kodi; /* host-side handle of this instance */
  bool firstInstance;
} KODI_ADDON_INSTANCE_INFO;

struct AddonInstance_PVR;

typedef struct KODI_ADDON_INSTANCE_STRUCT
{
  const KODI_ADDON_INSTANCE_INFO* info;
  KODI_ADDON_INSTANCE_HDL hdl; /* set by the add-on: its instance object */
  union
  {
    KODI_HANDLE dummy;
    struct AddonInstance_PVR* pvr;
  };
} KODI_ADDON_INSTANCE_STRUCT;

/* The three exported entry points. */
typedef ADDON_STATUS (*ADDON_Create_t)(AddonGlobalInterface* globalInterface);
typedef const char* (*ADDON_GetTypeVersion_t)(int type);
typedef const char* (*ADDON_GetTypeMinVersion_t)(int type);

#ifdef __cplusplus
}
#endif

#endif
