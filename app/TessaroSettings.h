/*
 * The application's per-user settings store.
 *
 * Every window reads and writes its settings through this one store so that
 * all keys ("/Tessarium/Recent File List/File1", "/Tessarium/Used
 * Interfaces/Interface1", "/Tessarium/Settings/Display") land in the same
 * file, ~/.config/Tessarium/Tessaro.conf (under $XDG_CONFIG_HOME when set).
 * The application object itself carries no organisation or application name.
 */
#ifndef TESSAROSETTINGS_H
#define TESSAROSETTINGS_H

#include <QSettings>

class CTessaroSettings : public QSettings
{
public:
    CTessaroSettings()
        : QSettings(QSettings::IniFormat, QSettings::UserScope, "Tessarium", "Tessaro")
    { }
};

#endif  // TESSAROSETTINGS_H
