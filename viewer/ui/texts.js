// Texts the page makes as it runs (option labels), in the interface language: each is a copy
// of an element of the page's hidden #texts list, which the language switch translates with
// the rest of the page. The copy keeps its key, so a later switch translates it too.
export function textOption(key, value) {
  const option = document.querySelector(`#texts > [data-i18n="${key}"]`).cloneNode(true);
  option.value = value;
  return option;
}
