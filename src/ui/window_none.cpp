// Built when WebKitGTK is not available: no window can be made, so window mode falls back to the browser.
