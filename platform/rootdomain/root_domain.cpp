/*
 * Brings up the simulated root domain by running one install function after another on the calling
 * thread. The notifier goes in through its tidepool variant, which registers the plain driver,
 * turns its reports on and adds a start-up root client. The pym, smem and servnotif installers
 * guard themselves, so a repeated call does not register those three again. The reference the smem
 * installer returns is dropped, as nothing here needs it.
 */
#include "platform/rootdomain/root_domain.h"

#include "platform/rootdomain/dal_dispatcher.h"
#include "platform/rootdomain/diag_driver.h"
#include "platform/rootdomain/dog.h"
#include "platform/rootdomain/err_dak_pd.h"
#include "platform/rootdomain/glink.h"
#include "platform/rootdomain/ipc_router.h"
#include "platform/rootdomain/msgr.h"
#include "platform/rootdomain/npa.h"
#include "platform/rootdomain/mtrace.h"
#include "platform/rootdomain/open_only.h"
#include "platform/rootdomain/pd_dump.h"
#include "platform/rootdomain/pdc_int.h"
#include "platform/rootdomain/procinfo.h"
#include "platform/rootdomain/pym.h"
#include "platform/rootdomain/servnotif.h"
#include "platform/rootdomain/smem.h"
#include "platform/rootdomain/sys_m_listen.h"
#include "platform/rootdomain/time_genoff.h"
#include "platform/rootdomain/timers.h"

namespace tp::sim {

void install_root_domain() {
  err_dak_pd_install();
  install_timers_driver();
  install_diag_driver();
  install_dal_dispatcher();
  install_ipc_router_driver();
  install_time_genoff_driver();
  install_pdc_int_driver();
  install_pd_dump_driver();
  install_procinfo_driver();
  install_dog_driver();
  install_sys_m_listen_driver();
  install_glink_driver();
  install_msgr_driver();
  install_open_only_drivers();
  install_mtrace_driver();
  install_pym_driver();
  install_smem_driver();
  install_servnotif_tidepool();
  install_npa_demo_driver();
}

}  // namespace tp::sim
