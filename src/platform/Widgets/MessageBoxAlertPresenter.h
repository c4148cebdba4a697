#pragma once

#include "platform/AlertPresenter.h"

namespace sorvi::platform {

// A modal message box over the active window (application-modal when there
// is none).
class MessageBoxAlertPresenter final : public AlertPresenter
{
public:
    int present(const AlertRequest& request) override;
};

} // namespace sorvi::platform
