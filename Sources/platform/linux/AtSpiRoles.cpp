/*
 * Translates numeric AT-SPI roles into the AX role and subrole names used by the rest of the
 * program. One function is a broad test of which roles could be a window; the other picks the
 * names, using the context as well as the role. Being top-level is weighed first and overrides
 * nearly every role, and only then does the table by role apply. Both are pure functions with a
 * default branch, so a role number without a case still gets an answer.
 */
#include "platform/linux/AtSpiRoles.h"

#include <atspi/atspi-constants.h>

namespace platform::linux_x11 {

// True means only that the role is a candidate. A filler or panel passes here, yet axRoleOf calls
// it a window only when the context says it is top-level; embedded, it reads as AXGroup.
bool roleMayBeWindow(int r) {
  switch (r) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_UNKNOWN:
      return true;
    default:
      return false;
  }
}

AxRole axRoleOf(int r, const RoleContext& c) {
  const bool dialogLike = r == ATSPI_ROLE_DIALOG || r == ATSPI_ROLE_ALERT || r == ATSPI_ROLE_FILE_CHOOSER ||
                          r == ATSPI_ROLE_COLOR_CHOOSER || r == ATSPI_ROLE_FONT_CHOOSER;
  // Tool tips, menus and application objects keep their own roles even at top level, so they go on
  // to the switch below. Any other top-level role returns inside this block, whatever it is.
  if (c.topLevel && r != ATSPI_ROLE_TOOL_TIP && r != ATSPI_ROLE_MENU && r != ATSPI_ROLE_POPUP_MENU &&
      r != ATSPI_ROLE_APPLICATION) {
    // Without a window manager a toolkit may call its top-level window a
    // filler or a panel; as a child of the application it is a window all the same.
    if (dialogLike || c.modal) return {"AXWindow", "AXDialog"};
    // Modality was tested before this, so a modal ATSPI_ROLE_WINDOW reads as AXDialog and only a
    // non-modal one as floating.
    if (r == ATSPI_ROLE_WINDOW) return {"AXWindow", "AXFloatingWindow"};
    return {"AXWindow", "AXStandardWindow"};
  }
  switch (r) {
    case ATSPI_ROLE_APPLICATION: return {"AXApplication", {}};
    // Frames and windows that are not top-level still read as windows, unlike the dialog roles
    // below, which become groups.
    case ATSPI_ROLE_FRAME: return {"AXWindow", "AXStandardWindow"};
    case ATSPI_ROLE_WINDOW: return {"AXWindow", "AXFloatingWindow"};
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER: return {"AXGroup", {}};  // embedded in another window
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_ARROW: return {"AXButton", {}};
    case ATSPI_ROLE_PUSH_BUTTON_MENU: return {"AXMenuButton", {}};
    // Shares its role with the check box, so only the subrole tells the two apart.
    case ATSPI_ROLE_TOGGLE_BUTTON: return {"AXCheckBox", "AXToggle"};
    case ATSPI_ROLE_CHECK_BOX: return {"AXCheckBox", {}};
    case ATSPI_ROLE_RADIO_BUTTON: return {"AXRadioButton", {}};
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
    case ATSPI_ROLE_TIMER: return {"AXStaticText", {}};
    case ATSPI_ROLE_TEXT: return {c.multiLine ? "AXTextArea" : "AXTextField", {}};
    // A browser's text box of many lines is an entry that spans lines.
    case ATSPI_ROLE_ENTRY: return {c.multiLine ? "AXTextArea" : "AXTextField", {}};
    case ATSPI_ROLE_EDITBAR: return {"AXTextField", {}};
    // The subrole is the only mark that sets a password field apart from a plain one; code that
    // must treat secrets differently has to look at it, not at the role.
    case ATSPI_ROLE_PASSWORD_TEXT: return {"AXTextField", "AXSecureTextField"};
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_EMAIL: return {"AXTextArea", {}};
    // The editable flag matters for this role alone: a combo box that can't be typed into reads as
    // a pop-up button, while an autocomplete is an AXComboBox regardless.
    case ATSPI_ROLE_COMBO_BOX: return {c.editable ? "AXComboBox" : "AXPopUpButton", {}};
    case ATSPI_ROLE_AUTOCOMPLETE: return {"AXComboBox", {}};
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_DESCRIPTION_LIST: return {"AXList", {}};
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET: return {"AXTable", {}};
    case ATSPI_ROLE_TREE: return {"AXOutline", {}};
    // Table rows and tree items give the same role, so the container (AXTable or AXOutline) has to
    // tell them apart.
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM: return {"AXRow", {}};
    // Header cells become plain cells here, and the result no longer shows that they were headers.
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER: return {"AXCell", {}};
    case ATSPI_ROLE_SCROLL_PANE: return {"AXScrollArea", {}};
    case ATSPI_ROLE_SCROLL_BAR: return {"AXScrollBar", {}};
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL:
    case ATSPI_ROLE_RATING: return {"AXSlider", {}};
    case ATSPI_ROLE_SPIN_BUTTON: return {"AXIncrementor", {}};
    case ATSPI_ROLE_PROGRESS_BAR: return {"AXProgressIndicator", {}};
    case ATSPI_ROLE_LEVEL_BAR: return {"AXLevelIndicator", {}};
    case ATSPI_ROLE_PAGE_TAB_LIST: return {"AXTabGroup", {}};
    // Tabs share AXRadioButton with real radio buttons; a search for either by role alone finds
    // both, so check the subrole.
    case ATSPI_ROLE_PAGE_TAB: return {"AXRadioButton", "AXTabButton"};
    case ATSPI_ROLE_MENU_BAR: return {"AXMenuBar", {}};
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU: return {"AXMenu", {}};
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return {"AXMenuItem", {}};
    case ATSPI_ROLE_TOOL_BAR: return {"AXToolbar", {}};
    case ATSPI_ROLE_TOOL_TIP: return {"AXHelpTag", {}};
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_DESKTOP_ICON:
    case ATSPI_ROLE_IMAGE_MAP:
    case ATSPI_ROLE_ANIMATION:
    case ATSPI_ROLE_CHART: return {"AXImage", {}};
    case ATSPI_ROLE_LINK: return {"AXLink", {}};
    case ATSPI_ROLE_HEADING: return {"AXHeading", {}};
    // A presentation's editing view, which the deck look-up looks for.
    case ATSPI_ROLE_DOCUMENT_PRESENTATION: return {"AXGroup", "AXDocumentPresentation"};
    // A page's region that handles its own keys (a browser's "application"
    // role), such as a web slide editor's slide thumbnail.
    case ATSPI_ROLE_EMBEDDED: return {"AXGroup", "AXApplicationGroup"};
    // A page's video element, whether or not it shows controls.
    case ATSPI_ROLE_VIDEO: return {"AXGroup", "AXVideo"};
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME: return {"AXWebArea", {}};
    case ATSPI_ROLE_SPLIT_PANE: return {"AXSplitGroup", {}};
    case ATSPI_ROLE_SEPARATOR: return {"AXSplitter", {}};
    case ATSPI_ROLE_RULER: return {"AXRuler", {}};
    case ATSPI_ROLE_DATE_EDITOR: return {"AXDateField", {}};
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_EXTENDED:
    case ATSPI_ROLE_REDUNDANT_OBJECT: return {"AXUnknown", {}};
    // Embedded fillers, panels, root panes and internal frames also end here, as they have no case
    // of their own above.
    default: return {"AXGroup", {}};  // panels, sections, paragraphs, forms, landmarks and the like
  }
}

}  // namespace platform::linux_x11
