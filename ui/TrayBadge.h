// The tray icon's face: the program's icon with the number of waiting
// messages drawn into its corner (a badge), and the tooltip that lists each
// item's status. Main thread only (painting).
#pragma once

#include <QIcon>
#include <QString>
#include <string>
#include <utility>
#include <vector>

// Above this the badge reads "99+".
inline constexpr int kBadgeMax = 99;

// `base` at `size` pixels with `count` in a red disc at the lower right;
// `base` itself for a count of 0 or less.
QIcon BadgedIcon(const QIcon& base, int count, int size = 64);

// "Quillbox IV", a line with the waiting messages when there are any, then
// one line per item: its description and status.
QString TrayToolTip(int waiting,
                    const std::vector<std::pair<std::string, std::string>>& itemStatuses);
