// ItemHost for the programs without windows: popups, sounds and (when asked)
// status changes become lines on standard output.
#pragma once

#include "engine/Main_Object.h"

class TSyncro_List;

class ConsoleHost final : public ItemHost {
public:
    // With a list, status changes of its items are printed as they happen.
    explicit ConsoleHost(const TSyncro_List* list = nullptr) : list_(list) {}
    void StatusChanged(TMainObject& item) override;
    void ShowPopup(const std::string& text) override;
    void PlayNotifySound() override;

private:
    const TSyncro_List* list_;
};
