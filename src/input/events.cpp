// The event pump and the window procedure, written once against the Win32 message
// vocabulary. Owns g_input: the frame's events, the key states, the mouse sums and the
// resize records.
#include "input_internal.h"
#include "print.h"

// Never destroyed: the GUI thread may still be in a frame while the main thread's return
// from main runs the static destructors.
Input_State &g_input = *new Input_State;
// Every OS call the pump and the window procedure make goes through this table, so replacing an
// entry, as the display-free benchmark does with pump_messages and async_key_down, redirects that
// call without touching the code below.
Input_Os g_input_os = platform_input_os();

const Input_Handler input_handler = {window_proc};

// These aliases expose g_input's fields under their own names; they stay valid for the whole run
// because g_input is never destroyed.
std::vector<Input_Event> &frame_events = g_input.frame_events;
u32 (&key_states)[KEY_CODE_COUNT] = g_input.key_states;
s64 &mouse_move_x = g_input.mouse_move_x;
s64 &mouse_move_y = g_input.mouse_move_y;
s64 &mouse_wheel_total = g_input.mouse_wheel_total;

String enum_member_name(Input_Event_Type type) {
    switch (type) {
    case KEYBOARD: return "KEYBOARD";
    case TEXT_INPUT: return "TEXT_INPUT";
    case MOUSE_WHEEL: return "MOUSE_WHEEL";
    case QUIT: return "QUIT";
    }
    // Reached only for a value outside the four enumerators, such as an integer cast to the type.
    return "";
}

void print_fields(String_Builder *builder, const Input_Event &event) {
    Field_Printer(builder)
        .field("type", event.type)
        .field("pressed", event.pressed)
        .field("key_code", (u32)event.key_code)
        .field("modifiers", event.modifiers.packed)
        .field("character", event.character)
        .field("repeat", event.repeat)
        .field("wheel_step", event.wheel_step)
        .field("wheel_delta", event.wheel_delta);
}

void print_fields(String_Builder *builder, const Resize_Record &record) {
    Field_Printer(builder)
        .field("window", (u64)(uintptr_t)record.window)
        .field("width", record.width)
        .field("height", record.height);
}

// Events pile up here until the next frame's reset clears them.
void append_event(const Input_Event &event) { g_input.frame_events.push_back(event); }

// --- the frame ---

void input_per_frame_event_and_flag_update() {
    // Events own nothing; clear() keeps the storage.
    g_input.frame_events.clear();
    // A key whose KEY_RELEASED_NOW is set loses all three flags, so its release shows for one
    // frame only; any other key loses just KEY_PRESSED_NOW and a held key keeps KEY_DOWN.
    for (u32 &state : g_input.key_states) {
        if (state & KEY_RELEASED_NOW) {
            state &= ~(KEY_DOWN | KEY_PRESSED_NOW | KEY_RELEASED_NOW);
        } else {
            state &= ~KEY_PRESSED_NOW;
        }
    }
    // The mouse sums cover one frame: they restart at zero before the pump adds to them.
    g_input.mouse_move_x = 0;
    g_input.mouse_move_y = 0;
    g_input.mouse_wheel_total = 0;
}

// The order matters: set-up runs once on the first call, then the previous frame's state is reset,
// and only then are messages pumped, so what the pump appends survives until the next call.
void update_window_events() {
    if (!g_input.input_initialised) {
        init_key_code_tables();
        init_input_system();
        g_input.input_initialised = true;
    }
    input_per_frame_event_and_flag_update();
    release_stuck_modifiers();
    g_input_os.pump_messages();
}

// --- resize records ---

void add_resize_record(Window_Type window) {
    // The size is read when the record is made, not taken from the message, and a window keeps at
    // most one pending record: two resizes before get_window_resizes leave only the later size.
    Client_Size size = g_input_os.get_client_size(window);
    Resize_Record *record = nullptr;
    for (Resize_Record &pending : g_input.pending_resizes) {
        if (pending.window == window) {
            record = &pending;
            break;
        }
    }
    if (!record) record = &g_input.pending_resizes.emplace_back();
    record->window = window;
    record->width = size.width;
    record->height = size.height;
}

// Pending records move into returned_resizes, so each is returned once; the pointer handed back
// stays valid until the next call clears that vector, and with nothing pending the result is
// empty.
Resize_Record_List get_window_resizes() {
    g_input.returned_resizes.clear();
    if (g_input.pending_resizes.empty()) return {};
    g_input.returned_resizes.assign(g_input.pending_resizes.begin(), g_input.pending_resizes.end());
    g_input.pending_resizes.clear();
    return {(s64)g_input.returned_resizes.size(), g_input.returned_resizes.data()};
}

// --- the window procedure ---

namespace {

// SIZE_MINIMIZED followed by SIZE_RESTORED only clears the flag and records nothing, while a
// restore without a minimization before it, or any maximize, records the new size.
void handle_size(Window_Type window, Message_Word kind) {
    switch (kind) {
    case SIZE_RESTORED:
        // The restore that ends a minimization brings back the size the window had.
        if (g_input.window_minimized) {
            g_input.window_minimized = false;
        } else {
            add_resize_record(window);
        }
        break;
    case SIZE_MINIMIZED:
        g_input.window_minimized = true;
        break;
    case SIZE_MAXIMIZED:
        g_input.window_minimized = false;
        add_resize_record(window);
        break;
    default:
        break;
    }
}

// The suggested rectangle of WM_DPICHANGED, laid out as the system's RECT.
struct Message_Rect {
    // The cast of l_param in window_proc depends on this field order matching the system's RECT.
    s32 left, top, right, bottom;
};

void button_message(Window_Type window, u32 virtual_key, bool pressed, bool capture) {
    maybe_send_vkey_event(virtual_key, pressed, false);
    if (!capture) return;
    if (pressed) {
        g_input_os.set_capture(window);
    } else {
        g_input_os.release_capture();
    }
}

}  // namespace

Message_Result window_proc(Window_Type window, u32 message, Message_Word w_param, Message_Long l_param) {
    switch (message) {
    case WM_CLOSE:
    case WM_QUIT: {
        Input_Event event = {};
        event.type = QUIT;
        append_event(event);
        return g_input_os.def_window_proc(window, message, w_param, l_param);
    }
    case WM_SIZE:
        handle_size(window, w_param);
        return 0;
    case WM_EXITSIZEMOVE:
        add_resize_record(window);
        return 0;
    case WM_MOVE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_MOUSEMOVE:
    case WM_SYSCHAR:
        return 0;
    case WM_DPICHANGED: {
        // For this message l_param carries a pointer to the suggested rectangle rather than a
        // number.
        const Message_Rect *suggested = (const Message_Rect *)(intptr_t)l_param;
        // A malformed message without its rectangle is dropped rather than followed.
        if (!suggested) return 0;
        // The width and height come from the rectangle's corners: left 100 and right 900 give a
        // width of 800.
        g_input_os.set_window_pos(window, INSERT_AFTER_TOPMOST, suggested->left, suggested->top,
                                suggested->right - suggested->left, suggested->bottom - suggested->top,
                                SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    // Bit 30 of l_param holds the key's previous state, which is passed on as the repeat flag:
    // l_param 1 is a first press, while 0x40000001 would be a repeat.
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Skipping the default keeps the system's Alt-key handling (Alt+F4 closing the
        // window) and F10's menu activation away.
        maybe_send_vkey_event((u32)w_param, true, ((u64)l_param >> 30) & 1);
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        maybe_send_vkey_event((u32)w_param, false, false);
        return 0;
    case WM_CHAR:
        // Control characters below 32, such as backspace (8), tab (9) and enter (13), produce no
        // text event; a space (32) does.
        if (w_param > 31) {
            Input_Event event = {};
            event.type = TEXT_INPUT;
            event.character = (u32)w_param;
            append_event(event);
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        // Only the left button takes and releases capture; the right and middle buttons pass
        // false.
        button_message(window, VK_LBUTTON, message == WM_LBUTTONDOWN, true);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        button_message(window, VK_RBUTTON, message == WM_RBUTTONDOWN, false);
        return 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        button_message(window, VK_MBUTTON, message == WM_MBUTTONDOWN, false);
        return 0;
    case WM_MOUSEWHEEL: {
        Input_Event event = {};
        event.type = MOUSE_WHEEL;
        event.wheel_step = WHEEL_DELTA;
        // The wheel amount is the signed high word of w_param: a high word of 0xFF88 is -120, one
        // notch in the negative direction, and two notches of +120 bring mouse_wheel_total to 240.
        event.wheel_delta = (s16)(u16)((u64)w_param >> 16);
        append_event(event);
        g_input.mouse_wheel_total += event.wheel_delta;
        return 0;
    }
    case WM_INPUT: {
        s64 extra = g_input_os.get_message_extra_info();
        // Raw input is skipped only when every bit of the touch-or-pen mask is set, but the
        // default procedure is still called either way.
        if ((extra & MESSAGE_EXTRA_INFO_TOUCH_OR_PEN) != MESSAGE_EXTRA_INFO_TOUCH_OR_PEN) {
            g_input_os.process_raw_input(l_param);
        }
        g_input_os.def_window_proc(window, message, w_param, l_param);
        return 0;
    }
    case WM_ACTIVATEAPP:
        // Keys are released only when the application gains activation (nonzero w_param); losing
        // it releases nothing here.
        if (w_param) release_keys_on_activation();
        return g_input_os.def_window_proc(window, message, w_param, l_param);
    case WM_PAINT:
        // The region is validated before the default call, because an unvalidated region keeps
        // WM_PAINT coming.
        g_input_os.validate_rect(window);
        return g_input_os.def_window_proc(window, message, w_param, l_param);
    default:
        return g_input_os.def_window_proc(window, message, w_param, l_param);
    }
}
