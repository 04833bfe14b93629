// The send form of the report card: its state, its markup and its submission to the program.
// The form's state lives in `page.send` (app.js owns `page`); the program names the field it
// refuses, and the page shows the refusal at that field.

import { html } from "./html.js";
import { validEmail } from "./email.js";
import { noteMax, sendMessage, utf8Length } from "./report.js";

// A form not yet opened. phase: "idle", "form", "sending", "sent" or "failed"; emailError and
// noteError: the text key of the refusal shown at that field, or ""; ticket: the last send's.
export function freshSend() {
  return { phase: "idle", email: "", note: "", invalid: false, emailError: "", noteError: "", ticket: "" };
}

function sentLine(page, t) {
  return html`
    <p class="sent" role="status">
      <svg class="check" viewBox="0 0 16 16" width="16" height="16" aria-hidden="true" focusable="false">
        <path d="M3 8.5l3 3 7-7" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"
          stroke-linejoin="round"/>
      </svg>
      <span>${t.ui("sent", { ticket: page.send.ticket })}</span>
    </p>`;
}

// The note's length against what it may hold, in bytes.
export function noteCountText(page, t) {
  return t.ui("noteCount", { n: utf8Length(page.send.note.trim()), max: noteMax(page.state, t) });
}

export function sendBlock(page, t) {
  const send = page.send;
  if (send.phase === "idle") {
    // The ticket of the last send stays in view until the next send.
    return html`
      <div class="send">
        ${send.ticket && sentLine(page, t)}
        <button type="button" class="btn primary wide" data-action="open-send">${t.ui("sendToSupport")}</button>
      </div>`;
  }
  if (send.phase === "sent") return html`<div class="send">${sentLine(page, t)}</div>`;
  const busy = send.phase === "sending";
  const disabled = busy && html` disabled`;
  const emailRefused = send.emailError && html` aria-invalid="true" aria-describedby="send-email-error"`;
  const noteRefused = send.noteError && html` aria-invalid="true"`;
  return html`
    <form class="send" name="send" novalidate>
      <div class="field">
        <label for="send-email">${t.ui("emailLabel")}</label>
        <input id="send-email" name="email" type="text" inputmode="email" autocomplete="email" spellcheck="false"
          placeholder="${t.ui("emailPlaceholder")}" value="${send.email}"${emailRefused}${disabled}>
        ${send.emailError && html`<p class="error" id="send-email-error">${t.ui(send.emailError)}</p>`}
      </div>
      <div class="field">
        <label for="send-note">${t.ui("noteLabel")}</label>
        <textarea id="send-note" name="note" rows="3"
          aria-describedby="send-note-count${noteRefused && " send-note-error"}"${noteRefused}${disabled}
          >${send.note}</textarea>
        <p class="muted count" id="send-note-count">${noteCountText(page, t)}</p>
        ${send.noteError && html`
          <p class="error" id="send-note-error">${t.ui(send.noteError, { max: noteMax(page.state, t) })}</p>`}
      </div>
      ${send.phase === "failed" && html`<p class="alert" role="alert">${t.ui("sendFailed")}</p>`}
      <button type="submit" class="btn primary wide"${disabled}>${busy ? t.ui("sending") : t.ui("submit")}</button>
    </form>`;
}

// Posts the send; resolves with the program's answer, or rejects with the code of its refusal
// ("invalidEmail", "badMessage", …), or with the status when the answer names none.
function post(email, message, lang) {
  return fetch("api/send", {
    method: "POST",
    headers: { "X-Kelva-Zozure": "1", "Content-Type": "application/json" },
    body: JSON.stringify({ email: email, message: message, locale: lang }),
    cache: "no-store",
  }).then((r) => {
    if (r.ok) return r.json().catch(() => ({}));
    // The program names the field it refuses; anything else is a failure to send from here.
    return r.json().then(
      (answer) => {
        throw new Error(answer && typeof answer.error === "string" ? answer.error : String(r.status));
      },
      () => {
        throw new Error(String(r.status));
      }
    );
  });
}

// Checks the form, then sends it. `render` draws the page again; `focusField(id)` moves the focus
// to the field that holds a refusal. The answer goes to the form in view then (a rerun starts a
// fresh one).
export function submitSend(page, t, render, focusField) {
  const send = page.send;
  if (!page.state || !page.state.done || send.phase === "sending") return;
  const email = send.email.trim();
  send.emailError = validEmail(email) ? "" : "emailInvalid";
  send.noteError = utf8Length(send.note.trim()) > noteMax(page.state, t) ? "noteTooLong" : "";
  send.invalid = !!send.emailError;
  if (send.emailError || send.noteError) {
    render();
    focusField(send.emailError ? "send-email" : "send-note");
    return;
  }
  send.phase = "sending";
  send.ticket = "";
  render();
  post(email, sendMessage(send.note, page.state, t), t.lang)
    .then(
      (answer) => {
        const send = page.send;
        send.ticket = answer && typeof answer.publicId === "string" ? answer.publicId : "";
        send.phase = "sent";
      },
      (e) => {
        const send = page.send;
        const why = String(e && e.message);
        send.phase = "failed";
        if (why === "invalidEmail") {
          send.phase = "form";
          send.emailError = "emailInvalid";
          send.invalid = true;
        } else if (why === "badMessage") {
          send.phase = "form";
          send.noteError = "noteTooLong";
        }
      }
    )
    .then(() => {
      render();
      const send = page.send;
      if (send.emailError) focusField("send-email");
      else if (send.noteError) focusField("send-note");
    });
}
