/*
 * Registers the overlay's page commands and turns them into calls on the overlay and main window.
 * Opening and closing are only requested from the main thread, so success there means the request
 * was made, not that the window has changed. Finishing a meeting goes to the blocking pool because
 * it waits for an answer before any window is touched.
 */
#include "windows/overlay_commands.hpp"

#include "commands/page_events.hpp"
#include "core/ui_language.hpp"
#include "platform/services.hpp"
#include "windows/main_window.hpp"
#include "windows/overlay_control.hpp"
#include "windows/overlay_menu.hpp"
#include "windows/overlay_window.hpp"

namespace vh {

// Works on bytes with explicit ranges, so the locale plays no part: "a_1-B" passes, while "a/b"
// and any accented letter fail.
bool is_session_route_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

namespace {

// Runs on the blocking pool; the answer's language was chosen when the command began.
CommandResult finish_meeting(const std::string& failure_text) {
  // No answer, or a status other than 200 and 409, leaves the overlay open and reports failure.
  // With 409 the windows still switch, but no page is opened and no event is recorded.
  auto answer = stop_meeting();
  if (!answer || (answer->status != 200 && answer->status != 409)) return CommandResult::failure(failure_text);
  close_overlay_window();
  show_main_window();
  if (answer->status == 200) {
    // The id becomes part of a route, so it is checked first. A missing or unfit id costs only the
    // navigation; the command still succeeds.
    const auto* id = answer->body.is_object() && answer->body.contains("id") ? &answer->body["id"] : nullptr;
    if (id && id->is_string() && is_session_route_id(id->get_ref<const std::string&>()))
      emit_to_page(kMainLabel, "ui-navigate", nlohmann::json("/session/" + id->get<std::string>()).dump());
    record_overlay_event("overlay_meeting_finished");
  }
  return CommandResult::success();
}

}  // namespace

void install_overlay_commands(CommandDispatcher& dispatcher) {
  dispatcher.set_handler("toggle_overlay", [](const CommandRequest&) -> HandlerOutcome {
    toggle_overlay_window();
    return CommandResult::success();
  });
  dispatcher.set_handler("overlay_close", [](const CommandRequest&) -> HandlerOutcome {
    close_overlay_window();
    return CommandResult::success();
  });
  // The shape's text was checked before the guard; synchronous: main thread.
  dispatcher.set_handler("overlay_set_shape", [](const CommandRequest& request) -> HandlerOutcome {
    auto shape = shape_from_id(request.args.text("shape").value_or(""));
    auto& windows = platform::windows();
    // A missing overlay has no frame, and so ends in the same failure as an unknown shape.
    auto current = windows.exists(kOverlayLabel) ? windows.frame(kOverlayLabel) : std::nullopt;
    if (!shape || !current) return CommandResult::failure(localized_now(kInvalidShape));
    // The work area is picked from the current frame, but the overlay moves to the shape's default
    // place instead of keeping its position.
    set_overlay_frame(default_overlay_rect(*shape, work_area_for(*current)));
    return CommandResult::success();
  });
  dispatcher.set_handler("overlay_set_pinned", [](const CommandRequest& request) -> HandlerOutcome {
    if (!platform::windows().exists(kOverlayLabel)) return CommandResult::failure(localized_now(kUnauthorizedOrigin));
    // A missing "pinned" argument counts as false. The answer carries what set_overlay_pinned
    // returns.
    return CommandResult::success(set_overlay_pinned(request.args.boolean("pinned").value_or(false)));
  });
  dispatcher.set_handler("overlay_start_dragging", [](const CommandRequest& request) -> HandlerOutcome {
    if (auto error = platform::windows().begin_move_drag(request.label)) return CommandResult::failure(*error);
    return CommandResult::success();
  });
  dispatcher.set_handler("overlay_open_app", [](const CommandRequest&) -> HandlerOutcome {
    show_main_window();
    emit_to_page(kMainLabel, "ui-navigate", "\"/live\"");
    return CommandResult::success();
  });
  dispatcher.set_handler("overlay_finish", [](const CommandRequest&) -> HandlerOutcome {
    // Chosen before the step starts, and used both for a failed stop and for a failure of the step
    // itself.
    std::string failure = localized_now(kMeetingNotEnded);
    return HandlerOutcome::then_blocking([failure] { return finish_meeting(failure); },
                                         StepFailureAnswer::text(failure));
  });
  dispatcher.set_handler("overlay_menu", [](const CommandRequest& request) -> HandlerOutcome {
    return open_overlay_menu(request.args);
  });
}

}  // namespace vh
