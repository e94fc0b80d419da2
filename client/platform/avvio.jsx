// Entry of the client script.
import { render } from "preact";
import { AppChat } from "./AppChat.jsx";
import { intercettaLink } from "./collegamenti.js";

const CHIAVE_TEMA = "parlixChat.tema";

function applicaTema() {
  let tema = "sistema";
  try {
    tema = localStorage.getItem(CHIAVE_TEMA) ?? "sistema";
  } catch {
    // Storage refused: keep the system's theme.
  }
  if (tema === "chiaro" || tema === "scuro") document.documentElement.dataset.tema = tema;
}

intercettaLink();
document.documentElement.classList.add("web");
applicaTema();
render(<AppChat />, document.getElementById("app"));
