#pragma once
// Whether the program shows itself as a regular application (taskbar entry
// for its main window) or as an accessory (no taskbar entry). Linux has no
// Dock; the state is kept here and applied to the main window's taskbar hint.
namespace vh::platform {

enum class ActivationPolicy { Regular, Accessory };

void set_activation_policy(ActivationPolicy policy);
ActivationPolicy activation_policy();

}  // namespace vh::platform
