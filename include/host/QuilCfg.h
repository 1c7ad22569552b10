// The host's configuration library (libquilcfg): the common configuration shared by the host's
// modules, read through QuilCfg::getKey, and the host's string class String.
#pragma once

#include "hostexport.h"

class QUILCFG_API String {
  public:
    String();
    String(const char* text);
    String(const String& other);
    String& operator=(const String& other);
    ~String();

    int length() const;
    wchar_t charAt(int index) const;
    // 0 when equal; flag 0 compares exactly, any other flag without letter case.
    int compareTo(const String& other, int flag) const;
    operator const char*() const;

  private:
    char* text_;
    int length_;
};

class QUILCFG_API QuilCfg {
  public:
    // The value configured for the key, or an empty string.
    static String getKey(const String& key);

    // ---- host-side set-up ----
    // Reads a file in the host's configuration format (ConfigFile.h): the keys of every
    // section, malformed lines left out. False when the file cannot be read, is not a regular
    // file or holds more than 1 MiB; nothing is applied then.
    static bool loadFile(const char* path);
    // Sets or overrides one key (null value removes it).
    static void setKey(const char* key, const char* value);
    // Forgets every key.
    static void clear();
};
